// Completing a login, driven directly with login records built here: the
// user the host hears of, the cache nodes the session binds to, the state,
// and a gateway's cookie.
#include <gmock/gmock.h>

#include <cstring>
#include <string>

#include "imap/cache/imap_cache.h"
#include "imap/session/cache_link.h"
#include "imap/frame/exception.h"
#include "server_fixture.h"

using namespace QELProxy;

namespace {

class ServerLoginTest : public ServerSideTest {
protected:
    static u8* Bytes(std::string& s) { return reinterpret_cast<u8*>(s.data()); }

    QELProxyIMAP4AuthenticationData Plain(std::string& authorize, std::string& authenticate)
    {
        QELProxyIMAP4AuthenticationData data{};
        data.plain.authorizeID = Bytes(authorize);
        data.plain.authorizeIDLength = static_cast<u32>(authorize.size());
        data.plain.authenticateID = Bytes(authenticate);
        data.plain.authenticateIDLength = static_cast<u32>(authenticate.size());
        data.plain.password = Bytes(password);
        data.plain.passwordLength = static_cast<u32>(password.size());
        return data;
    }
    QELProxyIMAP4AuthenticationData Login(std::string& user)
    {
        QELProxyIMAP4AuthenticationData data{};
        data.login.username = Bytes(user);
        data.login.usernameLength = static_cast<u32>(user.size());
        data.login.password = Bytes(password);
        data.login.passwordLength = static_cast<u32>(password.size());
        return data;
    }
    QELError Complete(u8 mechanism, const QELProxyIMAP4AuthenticationData& data)
    {
        S().state = kIMAPState_NotAuthenticated;
        try {
            S().AuthenticationComplete(mechanism, data);
        } catch (const QELException& e) {
            return e.code();
        }
        return kQELError_NoErr;
    }
    // The user of the last authentication event, as the host saw it.
    void RecordUser()
    {
        peer->OnEvent(kQELProxyEvent_Authentication, [this](QELProxyEvent& event) {
            const QELProxyAuthenticationEvent& a = event.data.authentication;
            reportedUser = a.user ? std::string(reinterpret_cast<const char*>(a.user), a.userLength)
                                  : std::string();
            mechanism = a.mechanism;
            dataGiven = a.data != nullptr;
            if (!accountGUID.empty())
                QELProxyMailAuthenticationEvent_SetAccountGUID(&event, accountGUID.c_str());
            return answer;
        });
    }

    std::string password = "pw";
    std::string reportedUser;
    u8 mechanism = 99;
    bool dataGiven = false;
    std::string accountGUID;
    QELError answer = kQELError_NoErr;
};

TEST_F(ServerLoginTest, HostHearsOfTheUserAndTheSessionIsBound)
{
    std::string none;
    std::string alice = "alice";
    std::string bob = "bob";
    struct Case {
        u8 mechanism;
        QELProxyIMAP4AuthenticationData data;
        const char* user;
        std::string cacheKey;
    } const cases[] = {
        {1, Plain(none, alice), "alice", "alice"},
        {1, Plain(bob, alice), "bob", std::string("alice\0bob", 9)},
        {1, Plain(alice, alice), "alice", "alice"},
        {51, Login(bob), "bob", "bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        Fresh();
        RecordUser();
        EXPECT_EQ(Complete(c.mechanism, c.data), kQELError_NoErr);
        EXPECT_EQ(reportedUser, c.user);
        EXPECT_EQ(mechanism, c.mechanism);
        EXPECT_TRUE(dataGiven);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(M().userName),
                              M().userNameLength),
                  c.user);
        EXPECT_EQ(S().state, kIMAPState_Authenticated);
        ASSERT_NE(S().cacheUser, nullptr);
        EXPECT_EQ(S().cacheUser->Name(), c.cacheKey);
        // No gateway: no OVID.
        EXPECT_EQ(peer->ServerReceived(), "");
    }
}

TEST_F(ServerLoginTest, RefusedLoginsAndRefusingHostsKeepNoCache)
{
    std::string alice = "alice";
    RecordUser();
    EXPECT_EQ(Complete(0, {}), kQELError_NoErr);
    EXPECT_EQ(mechanism, 0);
    EXPECT_EQ(reportedUser, "");
    EXPECT_FALSE(dataGiven);
    EXPECT_EQ(S().state, kIMAPState_NotAuthenticated);
    EXPECT_EQ(S().cacheUser, nullptr);

    answer = kQELError_NotPermitted;
    EXPECT_EQ(Complete(2, Login(alice)), kQELError_NotPermitted);
    EXPECT_EQ(S().state, kIMAPState_Ended);
    EXPECT_EQ(S().cacheUser, nullptr);
}

TEST_F(ServerLoginTest, CacheServerNodeIsNamedByAccountElseServerElseItsOwn)
{
    std::string alice = "alice";
    struct Case {
        const char* account;
        u32 address;
        u16 port;
        const char* name;
    } const cases[] = {
        {"acct-7", 0xC0000201, 993, "acct-7"},
        {"", 0xC0000201, 993, "server=192.0.2.1:993"},
        {"", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        Fresh();
        accountGUID = c.account;
        RecordUser();
        M().serverAddress = c.address;
        M().serverPort = c.port;
        ASSERT_EQ(Complete(2, Login(alice)), kQELError_NoErr);
        ASSERT_NE(S().cacheServer, nullptr);
        if (c.name != nullptr) {
            EXPECT_EQ(S().cacheServer->Name(), c.name);
            EXPECT_FALSE(S().cacheServer->IsPrivate());
            continue;
        }
        EXPECT_TRUE(S().cacheServer->IsPrivate());
        // Another session's login as the same user gets a node of its own.
        qeltest::TestHost otherHost;
        qeltest::HostedContext other(otherHost, kQELProxyService_IMAP4b);
        auto* imap2 = reinterpret_cast<QELProxyNewIMAP4Context*>(other.get());
        imap2->proxy->AuthenticationComplete(2, Login(alice));
        EXPECT_NE(imap2->proxy->cacheServer, S().cacheServer);
        EXPECT_NE(imap2->proxy->cacheUser, S().cacheUser);
    }
}

TEST_F(ServerLoginTest, WithoutTheCacheTheLoginEndsTheSession)
{
    std::string alice = "alice";
    ASSERT_EQ(StopIMAPCache(), kQELError_NoErr);
    EXPECT_EQ(Complete(2, Login(alice)), kQELError_BadParameters);
    EXPECT_EQ(S().state, kIMAPState_Ended);
}

TEST_F(ServerLoginTest, GatewayGivesItsCookieWhichNeverReachesTheLog)
{
    std::string alice = "alice";
    M().serverIsGateway = 1;
    peer->OnServerWrite([](std::string_view written) -> std::string {
        const std::string tag(written.substr(0, written.find(' ')));
        return tag + " OK cookie-XYZ\r\n";
    });
    std::string cookie;
    peer->OnEvent(kQELProxyEvent_ServerCookie, [&cookie](QELProxyEvent& event) {
        EXPECT_EQ(event.data.serverCookie.side, kQELProxyDirection_FromServer);
        cookie.assign(reinterpret_cast<const char*>(event.data.serverCookie.cookie),
                      event.data.serverCookie.cookieLength);
        return kQELError_NoErr;
    });
    EXPECT_EQ(Complete(2, Login(alice)), kQELError_NoErr);
    EXPECT_EQ(peer->ServerReceived(), "QEL_0_00001 OVID\r\n");
    EXPECT_EQ(cookie, "cookie-XYZ");
    EXPECT_FALSE(LogHolds("cookie-XYZ"));
    EXPECT_EQ(S().state, kIMAPState_Authenticated);
}

} // namespace
