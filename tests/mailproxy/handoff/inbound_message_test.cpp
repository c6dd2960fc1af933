// The inbound-message event (64): each answer the host can give, handed back
// to the proxy as the host set it, a failing answer logged and returned, and
// bad arguments refused.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>

#include "mail/mime/mime_message.h"
#include "mail/tree/mail_tree.h"
#include "mailproxy/handoff/inbound_message.h"
#include "mailproxy/mail_fixture.h"

namespace handofftest {
namespace {

constexpr char kDownloaded[] = "Subject: downloaded\r\n\r\nbody\r\n";

class InboundMessage : public MailContextTest {
protected:
    void SetUp() override
    {
        MailContextTest::SetUp();
        std::memcpy(bytes, kDownloaded, sizeof kDownloaded);
        ASSERT_EQ(QELMIMENewMessage(proxy->sdk(), bytes, sizeof kDownloaded - 1, &view), 0);
    }
    void TearDown() override
    {
        QELMIMEFreeMessage(view);
        MailContextTest::TearDown();
    }

    u8 bytes[sizeof kDownloaded] = {};
    QELMIMEMessage* view = nullptr;
};

TEST_F(InboundMessage, HandsBackWhatTheHostAnswered)
{
    struct Case {
        const char* name;
        bool replace;
        const char* text;
        u8 handled;
        QELError answer;
    };
    const Case cases[] = {
        {"serve a replacement", true, nullptr, 1, 0},
        {"refuse with a text", false, "Message refused", 1, 0},
        {"serve as downloaded", false, nullptr, 1, 0},
        {"not handled", false, nullptr, 0, 0},
        {"failing answer", true, "ignored", 1, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QELMailMessage* made = nullptr;
        host.OnEvent(kQELProxyEvent_InboundMessage, [&](QELProxyEvent& event) {
            const QELProxyInboundMessageEvent& record = event.data.inboundMessage;
            EXPECT_EQ(record.direction, u32{kQELProxyDirection_FromServer});
            EXPECT_EQ(record.message, view);
            EXPECT_EQ(record.replacement, nullptr);
            EXPECT_EQ(record.errorText, nullptr);
            EXPECT_EQ(record.handled, 0);
            if (c.replace) {
                EXPECT_EQ(QELMailNewMessageFromData(proxy->sdk(), reinterpret_cast<const u8*>("Subject: r\r\n\r\nr\r\n"),
                                                    17, nullptr, 1, &made),
                          0);
            }
            event.data.inboundMessage.replacement = made;
            event.data.inboundMessage.errorText = c.text != nullptr ? strdup(c.text) : nullptr;
            event.data.inboundMessage.handled = c.handled;
            return c.answer;
        });
        entries.clear();
        QELMailMessage* replacement = reinterpret_cast<QELMailMessage*>(uintptr_t{1});
        char* text = reinterpret_cast<char*>(uintptr_t{1});
        u8 handled = 9;
        EXPECT_EQ(QELProxyMailInboundMessage(proxy->get(), view, &replacement, &text, &handled), c.answer);
        if (c.answer != 0) {
            // What the host stored is released; nothing is handed back.
            EXPECT_EQ(replacement, nullptr);
            EXPECT_EQ(text, nullptr);
            EXPECT_EQ(handled, 0);
            EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "Error -5 while processing inbound message."));
            continue;
        }
        EXPECT_EQ(replacement, made);
        EXPECT_EQ(text != nullptr ? std::string(text) : "<none>", c.text != nullptr ? c.text : "<none>");
        EXPECT_EQ(handled, c.handled);
        QELMailDeleteMessage(replacement);
        std::free(text);
    }
}

TEST_F(InboundMessage, AnyNullArgumentIsRefused)
{
    QELMailMessage* replacement = nullptr;
    char* text = nullptr;
    u8 handled = 0;
    HeaderOnlyContext other;
    EXPECT_EQ(QELProxyMailInboundMessage(nullptr, view, &replacement, &text, &handled), kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailInboundMessage(other.get(), view, &replacement, &text, &handled), kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailInboundMessage(proxy->get(), nullptr, &replacement, &text, &handled),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailInboundMessage(proxy->get(), view, nullptr, &text, &handled), kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailInboundMessage(proxy->get(), view, &replacement, nullptr, &handled),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailInboundMessage(proxy->get(), view, &replacement, &text, nullptr), kQELError_BadParameters);
    EXPECT_EQ(host.Count(kQELProxyEvent_InboundMessage), 0u);
}

} // namespace
} // namespace handofftest
