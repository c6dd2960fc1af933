// Eight logins at once, each over its login, BOS, icon-service and migrated
// connections on threads of their own, meeting only through the chains and
// the login's buddy list.
#include <gtest/gtest.h>

#include <thread>

#include "im/buddy/im_live_counts.h"
#include "im/oscar/login_frames.h"
#include "im/oscar/oscar_chains.h"

namespace {

using namespace oscartest;

class OSCARLoginThreads : public OSCARTest {};

// One connection on its own thread; its filter result.
QELError RunOnThread(const std::string& client, const std::string& server, u32* kindOut = nullptr,
                     QELProxyIMBuddyList** listOut = nullptr)
{
    QELError result = -1;
    std::thread thread([&] {
        OSCARConnection connection;
        connection.host.ClientSends(client);
        connection.host.ServerSends(server);
        result = connection.hosted->Run();
        if (kindOut != nullptr)
            *kindOut = connection.oscar()->kind;
        if (listOut != nullptr)
            *listOut = connection.oscar()->im.buddyList;
    });
    thread.join();
    return result;
}

void OneLogin(int n)
{
    const std::string name = "user" + std::to_string(n);
    const std::string cookie = Cookie(static_cast<char>('A' + n));
    const std::string second = Cookie(static_cast<char>('a' + n), 40);
    const std::string migrated = Cookie(static_cast<char>('0' + n), 48);
    EXPECT_EQ(RunOnThread(LoginRequest(name, "pw"), LoginReply(name, "bos:443", cookie)), 0);
    // The BOS connection is redirected to the icon service, then migrates.
    u32 kind = 0;
    QELProxyIMBuddyList* list = nullptr;
    std::thread bos([&] {
        EXPECT_EQ(RunOnThread(SignOn(Tlv(6, cookie)),
                              Redirect(0x10, "icons:443", second) + Migration({1, 4}, migrated), &kind, &list),
                  0);
    });
    bos.join();
    EXPECT_EQ(kind, kOSCARKind_BOS);
    u32 iconKind = 0;
    u32 nextKind = 0;
    std::thread icons([&] { EXPECT_EQ(RunOnThread(SignOn(Tlv(6, second)), "", &iconKind), 0); });
    std::thread next([&] { EXPECT_EQ(RunOnThread(SignOn(Tlv(6, migrated)), "", &nextKind), 0); });
    icons.join();
    next.join();
    // The migrated login's record went with the next BOS connection; the icon
    // service found the login by its second cookie while the record lived.
    EXPECT_EQ(nextKind, kOSCARKind_BOS);
    EXPECT_TRUE(iconKind == kOSCARKind_IconService || iconKind == kOSCARKind_New);
}

TEST_F(OSCARLoginThreads, EightLoginsAtOnce)
{
    const i64 lists = qelIMLiveBuddyLists();
    const i64 logins = qelOSCARLiveRecords().authData;
    std::vector<std::thread> threads;
    for (int n = 0; n < 8; ++n)
        threads.emplace_back(OneLogin, n);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(authDataChain, nullptr);
    EXPECT_EQ(qelIMLiveBuddyLists(), lists);
    EXPECT_EQ(qelOSCARLiveRecords().authData, logins);
}

} // namespace
