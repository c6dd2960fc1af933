// The OSCAR rows: init and cleanup as the core runs them, new and freed
// contexts by kind, the chains and who holds a login's buddy list.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/log/locks.h"
#include "im/buddy/im_live_counts.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_fixture.h"
#include "im/oscar/oscar_service.h"

namespace {

using namespace oscartest;

class OSCARService : public OSCARTest {};

template <typename Record>
std::vector<Record*> Walk(Record* head)
{
    std::vector<Record*> forward;
    Record* last = nullptr;
    for (Record* r = head; r != nullptr; r = r->next) {
        forward.push_back(r);
        last = r;
    }
    // The same records backwards.
    std::vector<Record*> backward;
    for (Record* r = last; r != nullptr; r = r->prev)
        backward.insert(backward.begin(), r);
    EXPECT_EQ(forward, backward);
    if (head != nullptr) {
        EXPECT_EQ(head->prev, nullptr);
    }
    return forward;
}

// A login record holding a new list, in the chain.
QELProxyOSCARAuthData* NewLogin(const char* name)
{
    QELProxyOSCARAuthData* record = nullptr;
    EXPECT_EQ(qelNewAuthData(&record), 0);
    record->screenName = reinterpret_cast<char*>(qelOSCARGlobalCopy(name, std::strlen(name)));
    EXPECT_EQ(qelNewBuddyList(&record->buddyList), 0); // the maker's hold is the record's
    EXPECT_EQ(qelAddBuddyToList(record->buddyList, name, nullptr, qelProxyOSCARFreeAIMUserInfo), 0);
    return record;
}

TEST_F(OSCARService, NewContextsOfBothRows)
{
    for (u16 service : {kQELProxyService_OSCAR, kQELProxyService_OSCARDC}) {
        OSCARConnection connection(service);
        QELProxyOSCARContext* oscar = connection.oscar();
        EXPECT_EQ(oscar->optionFlags, 0x3F1u);
        EXPECT_EQ(oscar->keysUsable, 1);
        EXPECT_EQ(oscar->sequenceToClient, 0);
        EXPECT_EQ(oscar->sequenceToServer, 0);
        EXPECT_EQ(oscar->kind, kOSCARKind_New);
        EXPECT_NE(oscar->im.ownKeyDB, nullptr);
        EXPECT_EQ(oscar->im.buddyList, nullptr);
        EXPECT_STREQ(QELProxyPeekServiceName(connection.context()),
                     service == kQELProxyService_OSCAR ? "OSCAR" : "OSCARDC");
    }
}

TEST_F(OSCARService, InitAndCleanupRunTwicePerCycle)
{
    // The library's init ran both rows' init; a further run makes nothing.
    QELContext* global = s_globalOSCARContext;
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(s_bInitializedAuthData && s_bInitializedODC2Data && s_bInitializedOFT2Data);
    const int created = Seams::creations;
    EXPECT_EQ(QELProxyOSCARInit(), 0);
    EXPECT_EQ(Seams::creations, created) << "no mutex made twice";
    EXPECT_EQ(s_globalOSCARContext, global) << "no second SDK context";
    // A whole cycle as the core runs it: init twice, cleanup twice.
    EXPECT_EQ(QELProxyLibCleanup(), 0);
    EXPECT_EQ(s_globalOSCARContext, nullptr);
    EXPECT_FALSE(s_bInitializedAuthData || s_bInitializedODC2Data || s_bInitializedOFT2Data);
    EXPECT_EQ(QELProxyOSCARCleanup(), 0) << "a further cleanup finds nothing";
    ASSERT_EQ(QELProxyLibInit(), 0);
    EXPECT_EQ(Seams::creations, created + 3);
}

TEST_F(OSCARService, AFailingMutexCreationLeavesNothingBehind)
{
    ASSERT_EQ(QELProxyLibCleanup(), 0);
    Seams::failCreateAt = Seams::creations + 2; // the direct-IM chain's
    EXPECT_EQ(QELProxyOSCARInit(), kQELError_NotInitialized);
    EXPECT_FALSE(s_bInitializedAuthData || s_bInitializedODC2Data || s_bInitializedOFT2Data);
    // The login chain's mutex was destroyed again: the next init makes it anew.
    ASSERT_EQ(QELProxyOSCARInit(), 0);
    EXPECT_TRUE(s_bInitializedAuthData);
    EXPECT_EQ(QELMutexLock(&s_mutexAuthData), 0);
    EXPECT_EQ(QELMutexUnlock(&s_mutexAuthData), 0);
    EXPECT_EQ(QELProxyOSCARCleanup(), 0);
    ASSERT_EQ(QELProxyLibInit(), 0);
}

TEST_F(OSCARService, CleanupFreesRecordsLeftInTheChains)
{
    const i64 lists = qelIMLiveBuddyLists();
    const i64 logins = qelOSCARLiveRecords().authData;
    ASSERT_EQ(sInsertAuthData(NewLogin("alice")), 0);
    ASSERT_EQ(sInsertAuthData(NewLogin("bob")), 0);
    QELProxyODC2Data* odc2 = nullptr;
    ASSERT_EQ(qelNewODC2Data(&odc2), 0);
    odc2->cookie = qelOSCARGlobalCopy("12345678", 8);
    ASSERT_EQ(qelRecordHoldList(odc2->buddyList, authDataChain->buddyList), 0);
    ASSERT_EQ(sInsertODC2Data(odc2), 0);
    QELProxyOFT2Data* oft2 = nullptr;
    ASSERT_EQ(qelNewOFT2Data(&oft2), 0);
    oft2->fileName = reinterpret_cast<char*>(qelOSCARGlobalCopy("file.txt", 8));
    ASSERT_EQ(sInsertOFT2Data(oft2), 0);
    EXPECT_EQ(qelIMLiveBuddyLists(), lists + 2);
    EXPECT_EQ(QELProxyLibCleanup(), 0);
    EXPECT_EQ(qelIMLiveBuddyLists(), lists);
    EXPECT_EQ(qelOSCARLiveRecords().authData, logins);
    EXPECT_EQ(qelOSCARLiveRecords().odc2Data, 0);
    EXPECT_EQ(qelOSCARLiveRecords().oft2Data, 0);
    ASSERT_EQ(QELProxyLibInit(), 0);
}

TEST_F(OSCARService, UnlinkingAnyRecordKeepsEachChainWalkable)
{
    for (int drop = 0; drop < 3; ++drop) {
        SCOPED_TRACE(drop);
        QELProxyOSCARAuthData* logins[3];
        QELProxyODC2Data* proposals[3];
        QELProxyOFT2Data* files[3];
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(qelNewAuthData(&logins[i]), 0);
            ASSERT_EQ(sInsertAuthData(logins[i]), 0);
            ASSERT_EQ(qelNewODC2Data(&proposals[i]), 0);
            ASSERT_EQ(sInsertODC2Data(proposals[i]), 0);
            ASSERT_EQ(qelNewOFT2Data(&files[i]), 0);
            ASSERT_EQ(sInsertOFT2Data(files[i]), 0);
        }
        qelOSCARUnlink(authDataChain, logins[drop]);
        qelOSCARUnlink(odc2DataChain, proposals[drop]);
        qelOSCARUnlink(oft2DataChain, files[drop]);
        qelOSCARUnlink(oft2DataChain, files[drop]); // a second unlink changes nothing
        EXPECT_EQ(Walk(authDataChain).size(), 2u);
        EXPECT_EQ(Walk(odc2DataChain).size(), 2u);
        EXPECT_EQ(Walk(oft2DataChain).size(), 2u);
        EXPECT_EQ(Walk(authDataChain)[0], logins[drop == 0 ? 1 : 0]);
        qelFreeAuthData(logins[drop]);
        qelFreeODC2Data(proposals[drop]);
        qelFreeOFT2Data(files[drop]);
        ASSERT_EQ(QELProxyLibCleanup(), 0); // frees the rest
        ASSERT_EQ(QELProxyLibInit(), 0);
    }
}

// The session notices a host saw.
std::vector<QELProxyIMSessionNoticeEvent> Notices(qeltest::TestHost& host,
                                                   std::vector<QELProxyIMSessionNoticeEvent>& seen)
{
    host.OnEvent(kQELProxyEvent_IMSessionNotice, [&seen](QELProxyEvent& event) {
        seen.push_back(event.data.imSessionNotice);
        return QELError{0};
    });
    return seen;
}

TEST_F(OSCARService, FreeingAContextByKind)
{
    const i64 lists = qelIMLiveBuddyLists();
    struct Case {
        const char* what;
        u32 kind;
        bool keysUsable;
        u32 flags;
        int notices;
        u16 service;
    } cases[] = {
        {"BOS, protected", kOSCARKind_BOS, true, 0x3F1, 1, 5190},
        {"BOS, keys unusable", kOSCARKind_BOS, false, 0x3F1, 0, 5190},
        {"BOS, protection off", kOSCARKind_BOS, true, 0x3F0, 0, 5190},
        {"direct IM, protection off", kOSCARKind_DirectIM, true, 0, 1, 4443},
        {"file transfer", kOSCARKind_FileTransfer, false, 0, 1, 4444},
        {"icon service", kOSCARKind_IconService, true, 0x3F1, 0, 0},
        {"login", kOSCARKind_Login, true, 0x3F1, 0, 0},
        {"new", kOSCARKind_New, true, 0x3F1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QELProxyIMSessionNoticeEvent> seen;
        QELProxyOSCARAuthData* login = NewLogin("alice");
        ASSERT_EQ(sInsertAuthData(login), 0);
        {
            OSCARConnection connection;
            Notices(connection.host, seen);
            QELProxyOSCARContext* oscar = connection.oscar();
            std::strcpy(oscar->im.ownScreenName, "alice");
            oscar->kind = c.kind;
            oscar->keysUsable = c.keysUsable;
            oscar->optionFlags = c.flags;
            ASSERT_EQ(qelAttachBuddyList(connection.context(), login->buddyList), 0);
            if (c.kind == kOSCARKind_DirectIM) {
                QELProxyODC2Data* record = nullptr;
                ASSERT_EQ(qelNewODC2Data(&record), 0);
                record->peerScreenName = reinterpret_cast<char*>(qelOSCARGlobalCopy("bob", 3));
                ASSERT_EQ(sInsertODC2Data(record), 0);
                oscar->connectionRecord = record;
            } else if (c.kind == kOSCARKind_FileTransfer) {
                QELProxyOFT2Data* record = nullptr;
                ASSERT_EQ(qelNewOFT2Data(&record), 0);
                record->peerScreenName = reinterpret_cast<char*>(qelOSCARGlobalCopy("bob", 3));
                record->fileName = reinterpret_cast<char*>(qelOSCARGlobalCopy("file.txt", 8));
                ASSERT_EQ(sInsertOFT2Data(record), 0);
                oscar->connectionRecord = record;
            } else {
                oscar->connectionRecord = login;
                oscar->recordInChain = 1;
            }
            oscar->savedProfile = static_cast<u8*>(QELNewData(QELProxyPeekMemoryMgr(connection.context()), 9));
            oscar->savedProfileLength = 9;
            oscar->savedProfileType = static_cast<char*>(QELNewData(QELProxyPeekMemoryMgr(connection.context()), 10));
        }
        ASSERT_EQ(static_cast<int>(seen.size()), c.notices);
        if (c.notices == 1) {
            EXPECT_EQ(seen[0].code, 3u);
            EXPECT_EQ(seen[0].service, c.service);
            EXPECT_STREQ(seen[0].ownScreenName, "alice");
            EXPECT_STREQ(seen[0].peerScreenName, c.service == 5190 ? "" : "bob");
        }
        // The BOS connection took its login record with it; the others leave it.
        EXPECT_EQ(authDataChain == nullptr, c.kind == kOSCARKind_BOS);
        EXPECT_EQ(odc2DataChain, nullptr);
        EXPECT_EQ(oft2DataChain, nullptr);
        ASSERT_EQ(QELProxyLibCleanup(), 0);
        EXPECT_EQ(qelIMLiveBuddyLists(), lists) << "the list went with its last holder";
        ASSERT_EQ(QELProxyLibInit(), 0);
    }
}

TEST_F(OSCARService, AChainMutexThatCannotBeTakenLeavesTheRecordLinked)
{
    std::vector<std::string> critical;
    QELProxyLibSetLoggingEventHandler(
        [](QELProxyEvent* event, void* user) {
            if (event->data.log.level == kQELProxyLogLevel_Critical)
                static_cast<std::vector<std::string>*>(user)->push_back(event->data.log.text);
            return QELError{0};
        },
        &critical);
    QELProxyOSCARAuthData* login = NewLogin("alice");
    ASSERT_EQ(sInsertAuthData(login), 0);
    {
        OSCARConnection connection;
        connection.oscar()->kind = kOSCARKind_BOS;
        connection.oscar()->connectionRecord = login;
        Seams::failLock = &s_mutexAuthData;
        EXPECT_EQ(QELProxyOSCARFreeContext(connection.context()), kQELError_LockFailed);
        EXPECT_EQ(authDataChain, login);
        EXPECT_NE(connection.oscar()->im.ownKeyDB, nullptr) << "the IM part stays";
        QELProxyOSCARAuthData* other = NewLogin("x");
        EXPECT_EQ(sInsertAuthData(other), kQELError_LockFailed);
        qelFreeAuthData(other);
        EXPECT_EQ(QELProxyOSCARCleanup(), kQELError_LockFailed);
        Seams::failLock = nullptr;
        connection.oscar()->kind = kOSCARKind_New; // the core's free now only drops the IM part
        connection.oscar()->connectionRecord = nullptr;
    }
    QELProxyLibSetLoggingEventHandler(nullptr, nullptr);
    bool logged = false;
    for (const std::string& text : critical)
        logged |= text.find("stays") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(OSCARService, ProposalRecordsKeepTheNameAndListAfterTheMainConnection)
{
    const i64 lists = qelIMLiveBuddyLists();
    QELProxyODC2Data* proposal = nullptr;
    QELProxyOFT2Data* file = nullptr;
    {
        QELProxyOSCARAuthData* login = NewLogin("alice");
        ASSERT_EQ(sInsertAuthData(login), 0);
        OSCARConnection bos;
        bos.oscar()->kind = kOSCARKind_BOS;
        bos.oscar()->connectionRecord = login;
        std::strcpy(bos.oscar()->im.ownScreenName, "alice");
        ASSERT_EQ(qelAttachBuddyList(bos.context(), login->buddyList), 0);
        ASSERT_EQ(qelNewODC2Data(&proposal), 0);
        ASSERT_EQ(qelNewOFT2Data(&file), 0);
        for (auto [own, list] : {std::pair{proposal->ownScreenName, &proposal->buddyList},
                                  std::pair{file->ownScreenName, &file->buddyList}}) {
            std::strcpy(own, bos.oscar()->im.ownScreenName);
            ASSERT_EQ(qelRecordHoldList(*list, bos.oscar()->im.buddyList), 0);
        }
        ASSERT_EQ(sInsertODC2Data(proposal), 0);
        ASSERT_EQ(sInsertOFT2Data(file), 0);
    }
    // The main connection and its login record are gone.
    EXPECT_EQ(authDataChain, nullptr);
    EXPECT_EQ(qelIMLiveBuddyLists(), lists + 1);
    EXPECT_STREQ(proposal->ownScreenName, "alice");
    EXPECT_TRUE(qelBuddyInList(proposal->buddyList, "alice"));
    {
        OSCARConnection direct(kQELProxyService_OSCARDC);
        direct.oscar()->kind = kOSCARKind_DirectIM;
        direct.oscar()->connectionRecord = proposal;
        ASSERT_EQ(qelAttachBuddyList(direct.context(), proposal->buddyList), 0);
    }
    EXPECT_EQ(qelIMLiveBuddyLists(), lists + 1) << "the file record still holds it";
    qelOSCARUnlink(oft2DataChain, file);
    qelFreeOFT2Data(file);
    EXPECT_EQ(qelIMLiveBuddyLists(), lists);
}

TEST_F(OSCARService, FilterStreamResults)
{
    const struct {
        QELError loop;
        QELError result;
    } cases[] = {{kQELError_NotConnected, 0}, {2, 2}, {kQELError_IMSPIntegrity, kQELError_IMSPIntegrity},
                 {kQELError_BadParameters, kQELError_BadParameters}, {-4242, -4242}};
    for (const auto& c : cases) {
        int calls = 0;
        Seams::handleCommand = [&](QELProxyContext*) { return ++calls < 3 ? QELError{0} : c.loop; };
        OSCARConnection connection;
        EXPECT_EQ(connection.hosted->Run(), c.result) << c.loop;
        EXPECT_EQ(calls, 3);
    }
    Seams::handleCommand = nullptr;
    OSCARConnection connection;
    EXPECT_EQ(connection.hosted->Run(), 0) << "the client closed";
}

TEST_F(OSCARService, SessionNoticeNamesAreCut)
{
    OSCARConnection connection;
    std::vector<QELProxyIMSessionNoticeEvent> seen;
    Notices(connection.host, seen);
    const std::string own(63, 'o');
    const std::string peer(50, 'p');
    qelOSCARSessionNotice(connection.context(), 4443, kOSCARNotice_Suspended, own.c_str(),
                          peer.c_str(), 3);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].service, 4443);
    EXPECT_EQ(seen[0].code, 10u);
    EXPECT_EQ(std::string(seen[0].ownScreenName), own.substr(0, 39));
    EXPECT_EQ(std::string(seen[0].peerScreenName), peer.substr(0, 39));
    EXPECT_EQ(seen[0].sessionCount, 3u);
    EXPECT_EQ(seen[0].reserved, 0u);
}

TEST_F(OSCARService, AIMUserInfoIsFreedOnce)
{
    void* info = QELNewData(QELGetDefaultMemoryMgr(), 32);
    EXPECT_EQ(qelProxyOSCARFreeAIMUserInfo(&info), 1u);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(qelProxyOSCARFreeAIMUserInfo(&info), 0u);
    EXPECT_EQ(qelProxyOSCARFreeAIMUserInfo(nullptr), 0u);
}

TEST_F(OSCARService, ContextsAndRecordsOnManyThreads)
{
    const i64 lists = qelIMLiveBuddyLists();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 30; ++i) {
                if (t % 2 == 0) {
                    OSCARConnection connection(t % 4 == 0 ? kQELProxyService_OSCAR : kQELProxyService_OSCARDC);
                    QELProxyOSCARAuthData* login = NewLogin("user");
                    ASSERT_EQ(sInsertAuthData(login), 0);
                    connection.oscar()->kind = kOSCARKind_BOS;
                    connection.oscar()->connectionRecord = login;
                    ASSERT_EQ(qelAttachBuddyList(connection.context(), login->buddyList), 0);
                } else {
                    QELProxyODC2Data* proposal = nullptr;
                    QELProxyOFT2Data* file = nullptr;
                    ASSERT_EQ(qelNewODC2Data(&proposal), 0);
                    ASSERT_EQ(qelNewOFT2Data(&file), 0);
                    ASSERT_EQ(sInsertODC2Data(proposal), 0);
                    ASSERT_EQ(sInsertOFT2Data(file), 0);
                    for (pthread_mutex_t* m : {&s_mutexODC2Data, &s_mutexOFT2Data})
                        ASSERT_EQ(qelOSCARLockChain(m), 0);
                    qelOSCARUnlink(odc2DataChain, proposal);
                    qelOSCARUnlink(oft2DataChain, file);
                    for (pthread_mutex_t* m : {&s_mutexOFT2Data, &s_mutexODC2Data})
                        ASSERT_EQ(qelOSCARUnlockChain(m), 0);
                    qelFreeODC2Data(proposal);
                    qelFreeOFT2Data(file);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(authDataChain, nullptr);
    EXPECT_EQ(odc2DataChain, nullptr);
    EXPECT_EQ(qelIMLiveBuddyLists(), lists);
}

} // namespace
