#include "im/im_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/log/locks.h"
#include "im/imsp/imsp.h"
#include "im/imsp/imsp_constants.h"

namespace imtest {

namespace {

// The header's table of IM log codes.
const char* const kArgumentKinds[] = {
    nullptr, "ss",                                   // 0, 1
    "ss", "ss", "ss", "ss", "ss", "ss",              // 2-7
    "ss", "ss", "ss", "ss", "ss",                    // 8-12
    "us", "us", "s", "s", "s", "", "",               // 13-19
    "ss", "s", "sii", "ss", "ss", "ss", "ss", "s",   // 20-27
    "us", "us", "s", "s", "s", "s", "s", "s",        // 28-35
    "s", "s", "s", "s", "s", "s", "s", "s", "s", "s", // 36-45
    "", "", "ss", "si", "sii", "s", "s", "us",       // 46-53
};

LoggedEntry sReadLogEntry(const QELProxyIMLogEvent& log)
{
    LoggedEntry entry{log.category, log.code, {}};
    const char* kinds = IMLogArgumentKinds(log.code);
    for (const char* kind = kinds; kind != nullptr && *kind != '\0'; ++kind) {
        switch (*kind) {
        case 's': {
            const char* text = va_arg(*log.args, const char*);
            entry.args.emplace_back(text != nullptr ? text : "(null)");
            break;
        }
        case 'u': entry.args.push_back(std::to_string(va_arg(*log.args, unsigned int))); break;
        default: entry.args.push_back(std::to_string(va_arg(*log.args, int))); break;
        }
    }
    return entry;
}

std::string sKeyIDText(QELKeyDBObj* key)
{
    QELKeyID id{};
    char text[128] = {};
    if (key == nullptr || QELGetKeyID(key, &id) != 0 || QELGetKeyIDString(&id, 1, text, sizeof text) != 0)
        return "";
    return text;
}

} // namespace

const char* IMLogArgumentKinds(u32 code)
{
    return code < std::size(kArgumentKinds) ? kArgumentKinds[code] : nullptr;
}

std::string ReadKeyFixture(const std::string& name)
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/openpgp/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string Take(u8* block, u32 length)
{
    std::string bytes = block != nullptr ? std::string(reinterpret_cast<char*>(block), length) : "";
    EXPECT_EQ(QELFreeData(block), 0);
    return bytes;
}

ImConnection::ImConnection(const std::string& ownName, const std::string& peer) : fPeer(peer)
{
    EXPECT_EQ(QELNewContext(kQELAPIVersion, &fHead.header.sdkContext), 0);
    fHead.header.handler = &qeltest::TestHost::Handler;
    fHead.header.userValue = &fHost;
    EXPECT_EQ(QELProxyIMNewContext(context()), 0);
    std::snprintf(fHead.im.ownScreenName, sizeof fHead.im.ownScreenName, "%s", ownName.c_str());
    QELProxyIMBuddyList* list = nullptr;
    EXPECT_EQ(qelNewBuddyList(&list), 0);
    EXPECT_EQ(qelAttachBuddyList(context(), list), 0);
    EXPECT_EQ(qelReleaseBuddyList(list), 0); // the maker's hold: the context keeps the list
    if (!peer.empty()) {
        EXPECT_EQ(qelAddBuddyToList(list, peer.c_str(), nullptr, nullptr), 0);
    }

    fHost.OnEvent(kQELProxyEvent_IMLog, [this](QELProxyEvent& event) {
        logged.push_back(sReadLogEntry(event.data.imLog));
        return QELError{0};
    });
    fHost.OnEvent(kQELProxyEvent_IMPeerKey, [this](QELProxyEvent& event) {
        const QELProxyIMPeerKeyEvent& record = event.data.imPeerKey;
        EXPECT_EQ(record.verdict, 0u);
        peerKeys.push_back({record.ownScreenName, record.peerScreenName, sKeyIDText(record.key)});
        event.data.imPeerKey.verdict = verdict;
        return peerKeyAnswer;
    });
    fHost.OnEvent(kQELProxyEvent_IMPassphrase, [this](QELProxyEvent& event) {
        EXPECT_NE(event.data.imPassphrase.key, nullptr) << "the own key is named";
        if (!passphrase.empty()) {
            void* block = QELNewSecureData(QELGetDefaultMemoryMgr(), passphrase.size() + 1, 0);
            std::memcpy(block, passphrase.c_str(), passphrase.size() + 1);
            event.data.imPassphrase.passphrase = static_cast<char*>(block);
            passphraseBlocks.push_back(block);
        }
        return passphraseAnswer;
    });
}

ImConnection::~ImConnection()
{
    EXPECT_EQ(QELProxyIMFreeContext(context()), 0);
    QELFreeContext(fHead.header.sdkContext);
}

bool LoadKeysInto(QELContext* sdk, QELProxyIMContext& im, const std::string& armored)
{
    QELKeyDB* db = nullptr;
    if (QELImport(sdk, &db, QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())),
                  QELOImportSecretKeys(1), QELOLastOption) != 0)
        return false;
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* key = nullptr;
    QELKeySet* set = nullptr;
    bool ok = QELNewKeyIterFromKeyDB(db, &iter) == 0 &&
              QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) == 0 &&
              QELNewOneKeySet(key, &set) == 0;
    if (ok) {
        if (im.ownKeySet != nullptr)
            QELFreeKeySet(im.ownKeySet);
        im.ownKeySet = nullptr;
        ok = QELCopyKeys(set, im.ownKeyDB, &im.ownKeySet) == 0;
    }
    QELFreeKeySet(set);
    QELFreeKeyIter(iter);
    QELFreeKeyDB(db);
    return ok;
}

bool ImConnection::LoadOwnKeys(const std::string& armored)
{
    return LoadKeysInto(fHead.header.sdkContext, fHead.im, armored);
}

LockedBuddy::LockedBuddy(QELProxyIMBuddyList* list, const std::string& name)
    : fList(list), fLocked(list != nullptr && !name.empty()),
      fBuddy(qelGetBuddyFromList(list, name.c_str()))
{
    EXPECT_NE(fBuddy, nullptr) << name;
}

LockedBuddy::~LockedBuddy()
{
    if (fLocked)
        QELMutexUnlock(&fList->mutex);
}

namespace {

const u8* sBody(std::string_view message)
{
    return reinterpret_cast<const u8*>(message.data()) + 1;
}

u32 sBodyLength(std::string_view message)
{
    return message.empty() ? 0 : static_cast<u32>(message.size() - 1);
}

} // namespace

QELError MakeInitiate(ImConnection& side, std::string& message)
{
    LockedBuddy buddy(side);
    u8* out = nullptr;
    u32 length = 0;
    const QELError err = qelGenerateIMSPInitiate(side.context(), buddy.get(), &out, &length, 0,
                                                 kIMSPVersionMajor, kIMSPVersionMinor);
    message = Take(out, length);
    return err;
}

QELError ReadInitiate(ImConnection& side, std::string_view message)
{
    LockedBuddy buddy(side);
    u8 major = 0;
    u8 minor = 0;
    return qelDecodeInitiate(side.context(), buddy.get(), sBody(message), sBodyLength(message),
                             &major, &minor);
}

QELError MakeRespond(ImConnection& side, std::string& message)
{
    LockedBuddy buddy(side);
    u8* out = nullptr;
    u32 length = 0;
    const QELError err = qelGenerateIMSPRespond(side.context(), buddy.get(), &out, &length, 0);
    message = Take(out, length);
    return err;
}

QELError ReadRespond(ImConnection& side, std::string_view message)
{
    LockedBuddy buddy(side);
    return qelDecodeRespond(side.context(), buddy.get(), sBody(message), sBodyLength(message));
}

QELError MakeFinish(ImConnection& side, std::string_view first, std::string& message)
{
    LockedBuddy buddy(side);
    u8* out = nullptr;
    u32 length = 0;
    const QELError err = qelGenerateIMSPFinish(side.context(), buddy.get(),
                                               reinterpret_cast<const u8*>(first.data()),
                                               static_cast<u32>(first.size()), &out, &length, 0);
    message = Take(out, length);
    return err;
}

QELError ReadFinish(ImConnection& side, std::string_view message, std::string& first)
{
    LockedBuddy buddy(side);
    u8* out = nullptr;
    u32 length = 0;
    const QELError err = qelDecodeIMSPFinish(side.context(), buddy.get(), sBody(message),
                                             sBodyLength(message), &out, &length);
    if (out != nullptr) {
        EXPECT_EQ(QELIsSecureData(out), 1);
    }
    first = Take(out, length);
    return err;
}

QELError MakeData(ImConnection& side, std::string_view text, std::string& message)
{
    LockedBuddy buddy(side);
    u8* out = nullptr;
    u32 length = 0;
    const QELError err = qelGenerateIMSPSymmetricallyEncryptedMessage(
        side.context(), buddy.get(), reinterpret_cast<const u8*>(text.data()),
        static_cast<u32>(text.size()), &out, &length);
    message = Take(out, length);
    return err;
}

QELError ReadData(ImConnection& side, std::string_view message, std::string& text)
{
    LockedBuddy buddy(side);
    u8* out = nullptr;
    u32 length = 0;
    const QELError err = qelDecodeIMSPSymmetricallyEncryptedMessage(
        side.context(), buddy.get(), sBody(message), sBodyLength(message), &out, &length);
    text = Take(out, length);
    return err;
}

QELError RunExchange(ImConnection& initiator, ImConnection& responder, std::string_view first,
                     Exchange* messages)
{
    Exchange local;
    Exchange& m = messages != nullptr ? *messages : local;
    QELError err = MakeInitiate(initiator, m.initiate);
    if (err == 0)
        err = ReadInitiate(responder, m.initiate);
    if (err == 0)
        err = MakeRespond(responder, m.respond);
    if (err == 0)
        err = ReadRespond(initiator, m.respond);
    if (err == 0)
        err = MakeFinish(initiator, first, m.finish);
    if (err == 0)
        err = ReadFinish(responder, m.finish, m.firstReceived);
    if (err != 0)
        ADD_FAILURE() << "exchange failed with " << err;
    return err;
}

} // namespace imtest
