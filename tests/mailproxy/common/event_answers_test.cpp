// The host's answers to the cookie-request and authentication events: the
// cookie copy (logged by length, wiped before it is freed) and the account
// GUID kept with the context.
#include <gtest/gtest.h>

#include <cstring>

#include "mailproxy/common/event_answers.h"
#include "mailproxy/mail_fixture.h"

namespace {

using qeltest::HostedContext;

class EventAnswers : public MailLayerTest {
protected:
    void SetUp() override
    {
        MailLayerTest::SetUp();
        proxy = std::make_unique<HostedContext>(host, kQELProxyService_MsgWorkOnly);
        ASSERT_EQ(proxy->created(), kQELError_NoErr);
    }
    void TearDown() override
    {
        proxy.reset();
        MailLayerTest::TearDown();
    }
    QELProxyEvent Event(QELProxyEventType type, QELProxyContextRef context) const
    {
        QELProxyEvent event{};
        event.type = type;
        event.context = context;
        return event;
    }
    std::unique_ptr<HostedContext> proxy;
};

TEST_F(EventAnswers, ACookieIsCopiedLoggedByLengthAndWipedWhenFreed)
{
    QELProxyEvent event = Event(kQELProxyEvent_RequestCookie, proxy->get());
    event.data.requestCookie.side = kQELProxyDirection_FromClient;
    u8 first[] = "SECRET-ONE";
    EXPECT_EQ(QELProxyMailRequestCookieEventSetCookie(&event, first, 10), kQELError_NoErr);
    ASSERT_NE(event.data.requestCookie.cookie, nullptr);
    EXPECT_NE(event.data.requestCookie.cookie, first);
    EXPECT_EQ(event.data.requestCookie.cookieLength, 10u);
    std::memset(first, 'x', 10); // the host's buffer is only lent
    EXPECT_EQ(std::memcmp(event.data.requestCookie.cookie, "SECRET-ONE", 10), 0);

    const u8 second[] = "SECRET-TWO!";
    EXPECT_EQ(QELProxyMailRequestCookieEventSetCookie(&event, second, 11), kQELError_NoErr);
    EXPECT_EQ(std::memcmp(event.data.requestCookie.cookie, "SECRET-TWO!", 11), 0);
    EXPECT_EQ(event.data.requestCookie.cookieLength, 11u);

    // What a protocol does after sending the cookie back.
    QELProxyMailFreeRequestCookie(&event);
    EXPECT_EQ(event.data.requestCookie.cookie, nullptr);
    EXPECT_EQ(event.data.requestCookie.cookieLength, 0u);

    const std::vector<std::string> freed = mailtest::FreedCookies();
    ASSERT_EQ(freed.size(), 2u);
    EXPECT_EQ(freed[0], std::string(10, '\0'));
    EXPECT_EQ(freed[1], std::string(11, '\0'));
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug,
                       "setting cookie on request cookie event (10 bytes)"));
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug,
                       "setting cookie on request cookie event (11 bytes)"));
    EXPECT_FALSE(AnyEntryHolds("SECRET"));
}

TEST_F(EventAnswers, CookieRefusals)
{
    HeaderOnlyContext other;
    const u8 cookie[] = "c";
    QELProxyEvent request = Event(kQELProxyEvent_RequestCookie, proxy->get());
    QELProxyEvent server = Event(kQELProxyEvent_ServerCookie, proxy->get());
    QELProxyEvent foreign = Event(kQELProxyEvent_RequestCookie, other.get());
    struct Case {
        const char* name;
        QELProxyEvent* event;
        const u8* cookie;
    };
    const Case cases[] = {{"null event", nullptr, cookie},
                          {"null cookie", &request, nullptr},
                          {"server cookie event", &server, cookie},
                          {"non-mail context", &foreign, cookie}};
    for (const Case& c : cases) {
        entries.clear();
        EXPECT_EQ(QELProxyMailRequestCookieEventSetCookie(c.event, c.cookie, 1),
                  kQELError_BadParameters)
            << c.name;
        EXPECT_TRUE(Logged(kQELProxyLogLevel_Critical,
                           "unable to set cookie on request cookie event error=-12000"))
            << c.name;
        if (c.event != nullptr) {
            EXPECT_EQ(c.event->data.requestCookie.cookie, nullptr) << c.name;
        }
    }
}

TEST_F(EventAnswers, AccountGUIDOnlyOnAnAuthenticationEvent)
{
    QELProxyMailContext* mail = Mail(proxy->get());
    HeaderOnlyContext other;
    QELProxyEvent process = Event(kQELProxyEvent_ProcessMessage, proxy->get());
    QELProxyEvent foreign = Event(kQELProxyEvent_Authentication, other.get());
    QELProxyEvent auth = Event(kQELProxyEvent_Authentication, proxy->get());
    EXPECT_EQ(QELProxyMailAuthenticationEvent_SetAccountGUID(&process, "guid-0"),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailAuthenticationEvent_SetAccountGUID(&foreign, "guid-0"),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailAuthenticationEvent_SetAccountGUID(nullptr, "guid-0"),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailAuthenticationEvent_SetAccountGUID(&auth, nullptr),
              kQELError_BadParameters);
    EXPECT_EQ(mail->accountGUID, nullptr);

    char guid[] = "guid-1";
    EXPECT_EQ(QELProxyMailAuthenticationEvent_SetAccountGUID(&auth, guid), kQELError_NoErr);
    ASSERT_NE(mail->accountGUID, nullptr);
    EXPECT_NE(mail->accountGUID, guid);
    EXPECT_STREQ(mail->accountGUID, "guid-1");
    EXPECT_EQ(QELProxyMailAuthenticationEvent_SetAccountGUID(&auth, "guid-2"), kQELError_NoErr);
    EXPECT_STREQ(mail->accountGUID, "guid-2");
    EXPECT_EQ(QELProxyMailAuthenticationEvent_SetAccountGUID(&process, "guid-3"),
              kQELError_BadParameters);
    EXPECT_STREQ(mail->accountGUID, "guid-2"); // the context's free releases it (LSan)
}

} // namespace
