// qelhost's answers to the session events, its log lines, and the
// listener's options set on a mail context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "mailproxy/common/mail_context.h"
#include "qelhost/connection_run.h"
#include "qelhost/event_handler.h"
#include "support/handler_fixture.h"
#include "support/proxy_events.h"

namespace {

using namespace qelhosttest;
using qelhost::HandleProxyEvent;

// A MsgWorkOnly context (a mail context that runs no connection) whose
// user value is the connection, as the answers need a mail context.
struct MailContext {
    explicit MailContext(qelhost::Connection& connection)
    {
        EXPECT_EQ(QELProxyNewContext(TestSdkContext(), kQELProxyService_MsgWorkOnly,
                                     &HandleProxyEvent, &connection, &context),
                  0);
    }
    ~MailContext() { QELProxyFreeContext(context); }
    QELProxyContextRef context = nullptr;
};

TEST(AuthenticationEvent, LogsUserAndMechanismAndNotesASuccessfulLogin)
{
    for (const u8 mechanism : {u8{0}, u8{2}}) {
        LoopbackConnection loop;
        LogCapture log;
        QELProxyEvent event = Event(kQELProxyEvent_Authentication);
        event.data.authentication.side = kQELProxyDirection_FromClient;
        event.data.authentication.user = reinterpret_cast<const u8*>("alice\r\nx");
        event.data.authentication.userLength = 8;
        event.data.authentication.mechanism = mechanism;
        // qelhost never reads the credentials record: a pointer that faults
        // when read proves it.
        event.data.authentication.data =
            reinterpret_cast<QELProxyIMAP4AuthenticationData*>(uintptr_t{16});
        EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
        EXPECT_EQ(loop.connection->loginSeen(), mechanism != 0);
        EXPECT_NE(log.text().find("user \"alice\\x0D\\x0Ax\", mechanism " +
                                  std::to_string(mechanism)),
                  std::string::npos)
            << log.text();
    }
}

TEST(AuthenticationEvent, CacheAccountIsGivenOnlyForASuccessfulLogin)
{
    for (const u8 mechanism : {u8{0}, u8{51}}) {
        LoopbackConnection loop({.cacheAccount = "acct-7"});
        MailContext mail(*loop.connection);
        QELProxyEvent event = Event(kQELProxyEvent_Authentication, mail.context);
        event.data.authentication.side = kQELProxyDirection_FromClient;
        event.data.authentication.user = reinterpret_cast<const u8*>("alice");
        event.data.authentication.userLength = 5;
        event.data.authentication.mechanism = mechanism;
        EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
        const char* stored = reinterpret_cast<QELProxyMailContext*>(mail.context)->accountGUID;
        if (mechanism != 0) {
            ASSERT_NE(stored, nullptr);
            EXPECT_STREQ(stored, "acct-7");
        } else {
            EXPECT_EQ(stored, nullptr);
        }
    }
}

struct CookieCase {
    const char* name;
    bool cookieConfigured;
    bool loginSeen;
};

class CookieRequest : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieRequest, GivesTheCookieOnlyAfterALogin)
{
    const CookieCase& c = GetParam();
    auto cookie = qelhost::SecureBuffer::Allocate(6);
    std::memcpy(cookie->data(), "COOKIE", 6);
    LoopbackConnection loop({.cookie = c.cookieConfigured ? &*cookie : nullptr});
    if (c.loginSeen)
        loop.connection->noteLogin();
    MailContext mail(*loop.connection);
    LogCapture log;
    QELProxyEvent event = Event(kQELProxyEvent_RequestCookie, mail.context);
    event.data.requestCookie.side = kQELProxyDirection_FromClient;
    const QELError answer = HandleProxyEvent(&event, loop.connection.get());
    const QELProxyCookieEvent& given = event.data.requestCookie;
    if (c.cookieConfigured && c.loginSeen) {
        EXPECT_EQ(answer, 0);
        ASSERT_NE(given.cookie, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(given.cookie), given.cookieLength), "COOKIE");
    } else {
        EXPECT_NE(answer, 0);
        EXPECT_EQ(given.cookie, nullptr);
    }
    EXPECT_EQ(log.text().find("COOKIE"), std::string::npos) << log.text();
    std::free(given.cookie); // the library's copy, from the standard allocator
}

INSTANTIATE_TEST_SUITE_P(Table, CookieRequest,
                         ::testing::Values(CookieCase{"CookieAndLogin", true, true},
                                           CookieCase{"CookieNoLogin", true, false},
                                           CookieCase{"LoginNoCookie", false, true},
                                           CookieCase{"Neither", false, false}),
                         [](const ::testing::TestParamInfo<CookieCase>& info) {
                             return info.param.name;
                         });

TEST(SecretEvents, ServerCookieAndFailedMessageAreLoggedByLengthOnly)
{
    LoopbackConnection loop;
    LogCapture log;
    u8 cookie[] = "GATEWAY-COOKIE";
    QELProxyEvent serverCookie = Event(kQELProxyEvent_ServerCookie);
    serverCookie.data.serverCookie = {kQELProxyDirection_FromServer, cookie, 14};
    EXPECT_EQ(HandleProxyEvent(&serverCookie, loop.connection.get()), 0);

    const u8 message[] = "Subject: plans\r\n\r\nthe secret plan";
    QELProxyEvent error = Event(kQELProxyEvent_Error);
    error.data.error = {0, kQELError_CorruptData, message, sizeof message - 1};
    EXPECT_EQ(HandleProxyEvent(&error, loop.connection.get()), 0);

    const std::string text = log.text();
    EXPECT_NE(text.find("14 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("error -11976 (" + std::to_string(sizeof message - 1) + " bytes"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("GATEWAY-COOKIE"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret plan"), std::string::npos) << text;
}

struct GatewayCase {
    bool gateway;  // the listener's `gateway`
    bool verified; // TLS with the server up and verified
    u8 claim;      // the greeting's claim, as the library raises it
    u8 left;       // the byte qelhost leaves
};

TEST(ServerConnectedEvent, GatewayClaimStandsOnlyForAGatewayListenerOverVerifiedTLS)
{
    const GatewayCase cases[] = {
        {true, true, 1, 1},   {true, true, 0, 0},   {true, false, 1, 0},  {true, false, 0, 0},
        {false, true, 1, 0},  {false, true, 0, 0},  {false, false, 1, 0}, {false, false, 0, 0},
    };
    for (const GatewayCase& c : cases) {
        LoopbackConnection loop({.gateway = c.gateway});
        if (c.verified)
            loop.connection->noteServerVerified();
        QELProxyEvent event = ServerConnectedEvent(c.claim);
        EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
        EXPECT_EQ(event.data.serverConnected.serverIsGateway, c.left)
            << "gateway " << c.gateway << ", verified " << c.verified << ", claim " << int{c.claim};
    }
}

TEST(SessionEvents, StartTLSWithoutContextsIsRefusedOthersAnsweredZero)
{
    LoopbackConnection loop;
    LogCapture log;
    for (const u8 side : {kQELProxyDirection_ToServer, kQELProxyDirection_ToClient}) {
        QELProxyEvent tls = StartTLSEvent(side);
        EXPECT_EQ(HandleProxyEvent(&tls, loop.connection.get()), kQELError_StartTLSFailed);
    }
    EXPECT_NE(log.text().find("TLS with the server failed: tls-server is never for this listener "
                              "(-12576)"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("TLS with the client failed: tls-client is never"), std::string::npos);
    QELProxyEvent badSide = StartTLSEvent(kQELProxyDirection_FromClient);
    EXPECT_EQ(HandleProxyEvent(&badSide, loop.connection.get()), kQELError_BadParameters);

    QELProxyEvent inbound = Event(kQELProxyEvent_InboundMessage);
    EXPECT_EQ(HandleProxyEvent(&inbound, loop.connection.get()), 0);
    EXPECT_EQ(inbound.data.inboundMessage.handled, 0);
    for (const u32 type : {kQELProxyEvent_BeginStream, kQELProxyEvent_EndStream,
                           kQELProxyEvent_Scan, kQELProxyEvent_Protocol,
                           kQELProxyEvent_SDKEvent, kQELProxyEvent_MessageSummary}) {
        QELProxyEvent event = Event(type);
        EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0) << type;
    }
    EXPECT_EQ(log.text().find("unhandled"), std::string::npos) << log.text();

    // A message's headers: answered 0, logged by direction alone.
    QELProxyEvent headers = Event(kQELProxyEvent_MessageHeaders);
    headers.data.messageHeaders.direction = kQELProxyDirection_FromServer;
    EXPECT_EQ(HandleProxyEvent(&headers, loop.connection.get()), 0);
    EXPECT_NE(log.text().find("message headers, direction 3"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("unhandled"), std::string::npos) << log.text();

    QELProxyEvent unknown = Event(999);
    EXPECT_EQ(HandleProxyEvent(&unknown, loop.connection.get()), 0);
    EXPECT_NE(log.text().find("[Test #7] unhandled event 999"), std::string::npos) << log.text();
}

TEST(LibraryLog, LinesNameServiceAndConnectionAndEscapeControlBytes)
{
    LoopbackConnection loop;
    MailContext mail(*loop.connection);
    LogCapture log;
    const char text[] = "250 OK\x1b[2J\r\n";
    QELProxyEvent entry = Event(kQELProxyEvent_Log, mail.context);
    entry.data.log = {0, text, 10, kQELProxyLogLevel_Standard};
    EXPECT_EQ(qelhost::LibraryLogHandler(&entry, nullptr), 0);
    QELProxyEvent global = Event(kQELProxyEvent_Log);
    global.data.log = {0, "initialized", 11, kQELProxyLogLevel_Debug};
    EXPECT_EQ(qelhost::LibraryLogHandler(&global, nullptr), 0);
    const std::string lines = log.text();
    EXPECT_NE(lines.find(" standard [MsgWorkOnly #7] 250 OK\\x1B[2J\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find(" debug [proxy] initialized\n"), std::string::npos) << lines;
}

TEST(ServerConnect, ReachableServerGivesASocketUnreachableOneIsLoggedWithTheReason)
{
    LoopbackConnection loop({.ioTimeout = 2000ms, .serverReachable = false});
    const int port = FreePort();
    {
        UniqueFd listening = ListenOn(port);
        EXPECT_TRUE(qelhost::ConnectToServer(*loop.connection,
                                             {0x7F000001, static_cast<u16>(port), "localhost"})
                        .valid());
    }
    LogCapture log;
    EXPECT_FALSE(qelhost::ConnectToServer(*loop.connection,
                                          {0x7F000001, static_cast<u16>(port), "localhost"})
                     .valid());
    EXPECT_NE(log.text().find("cannot connect to the server localhost (127.0.0.1:" +
                              std::to_string(port) + "): Connection refused"),
              std::string::npos)
        << log.text();
}

TEST(MailOptions, ListenerSettingsReachTheContext)
{
    LoopbackConnection loop;
    MailContext mail(*loop.connection);
    qelhost::ListenerConfig listener;
    listener.service = qelhost::Service::POP3;
    listener.server = qelhost::Endpoint{0xC0000207, 995, "mail.example.org"};
    listener.tlsServer = qelhost::TlsMode::Require;
    listener.tlsClient = qelhost::TlsMode::Never;
    listener.hostName = "proxy.example.org";
    listener.maxMessageSize = 1 << 20;
    ASSERT_EQ(qelhost::ApplyMailOptions(mail.context, listener), 0);
    EXPECT_EQ(QELProxyMailGetTLSWithServerOption(mail.context), 3);
    EXPECT_EQ(QELProxyMailGetTLSWithClientOption(mail.context), 1);
    u32 address = 0;
    u16 port = 0;
    ASSERT_EQ(QELProxyMailGetServerIdentityOption(mail.context, &address, &port), 0);
    EXPECT_EQ(address, 0xC0000207u);
    EXPECT_EQ(port, 995);
    EXPECT_STREQ(QELProxyMailGetHostNameOption(mail.context), "proxy.example.org");
    EXPECT_EQ(QELProxyMailGetMaxMessageSizeOption(mail.context), 1u << 20);
}

} // namespace
