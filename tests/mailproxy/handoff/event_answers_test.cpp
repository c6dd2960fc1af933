// The host's answers on the process-message event (54) and the
// stored-message event (62): what each setter keeps, what it drops, its log
// lines, and the refusal of a null argument or an event of another type.
#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "mail/tree/mail_tree.h"
#include "mailproxy/handoff/counting_sdk.h"
#include "mailproxy/handoff/process_message_event.h"
#include "mailproxy/handoff/stored_message_event.h"
#include "mailproxy/mail_fixture.h"

namespace handofftest {
namespace {

using Options = QELProxyMailProcessMessageOptions;

class ProcessingEventAnswers : public MailContextTest {
protected:
    // Options holding one reference on a key set of the counting stand-in.
    Options WithKeySet(QELKeySet* set)
    {
        Options options;
        QELProxyMailInitProcessMessageOptions(&options);
        options.encryptKeySet = set;
        options.annotationLevel = 3;
        return options;
    }
    QELMailMessage* Message(const char* text)
    {
        QELMailMessage* message = nullptr;
        EXPECT_EQ(QELMailNewMessageFromData(proxy->sdk(), reinterpret_cast<const u8*>(text),
                                            static_cast<u32>(std::strlen(text)), nullptr, 1, &message),
                  0);
        return message;
    }
    QELProxyEvent StoredMessage()
    {
        QELProxyEvent event{};
        event.type = kQELProxyEvent_StoredMessage;
        event.context = proxy->get();
        return event;
    }
};

TEST_F(ProcessingEventAnswers, ProcessMessageErrorTextIsACopyThatReplacesTheLastOne)
{
    QELProxyEvent event;
    QELProxyMailInitProcessMessageEventData(proxy->get(), kQELProxyDirection_ToServer, &event);
    std::string text = "550 not for this recipient";
    ASSERT_EQ(QELProxyMailProcessMessageEventSetMessageError(&event, reinterpret_cast<const u8*>(text.data()),
                                                             static_cast<u32>(text.size()), 1),
              0);
    text.assign(text.size(), 'x');  // the event holds its own copy
    const QELProxyProcessMessageEvent& record = event.data.processMessage;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record.errorMsg), record.errorMsgLength),
              "550 not for this recipient");
    EXPECT_EQ(record.errorMsgIsPermanent, 1);
    ASSERT_EQ(QELProxyMailProcessMessageEventSetMessageError(&event, reinterpret_cast<const u8*>("451 later"), 9, 0),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record.errorMsg), record.errorMsgLength), "451 later");
    EXPECT_EQ(record.errorMsgIsPermanent, 0);
    // An empty text still reads as set.
    ASSERT_EQ(QELProxyMailProcessMessageEventSetMessageError(&event, reinterpret_cast<const u8*>(""), 0, 0), 0);
    EXPECT_NE(record.errorMsg, nullptr);
    EXPECT_EQ(record.errorMsgLength, 0u);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "setting error message on process message event"));
    QELProxyMailFreeProcessMessageEventData(&event);
    EXPECT_EQ(record.errorMsg, nullptr);
}

TEST_F(ProcessingEventAnswers, ProcessMessageOptionsAreCopiedAndReleasedWithTheEvent)
{
    CountingSDK sdk;
    QELKeySet* first = sdk.KeySet();
    QELKeySet* second = sdk.KeySet();
    QELProxyEvent event;
    QELProxyMailInitProcessMessageEventData(proxy->get(), kQELProxyDirection_FromServer, &event);
    Options host = WithKeySet(first);
    ASSERT_EQ(QELProxyMailProcessMessageEventSetMessageOptions(&event, &host), 0);
    EXPECT_EQ(event.data.processMessage.options.encryptKeySet, first);
    EXPECT_EQ(event.data.processMessage.options.annotationLevel, 3u);
    EXPECT_EQ(sdk.Refs(first), 2);
    Options other = WithKeySet(second);
    ASSERT_EQ(QELProxyMailProcessMessageEventSetMessageOptions(&event, &other), 0);
    EXPECT_EQ(sdk.Refs(first), 1);
    EXPECT_EQ(sdk.Refs(second), 2);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "setting message options"));

    // A copy that fails leaves the event's options and logs the failure.
    sdk.FailAt(1);
    EXPECT_EQ(QELProxyMailProcessMessageEventSetMessageOptions(&event, &host), -4242);
    EXPECT_EQ(event.data.processMessage.options.encryptKeySet, second);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Critical, "unable to set message options error=-4242"));

    QELProxyMailFreeProcessMessageEventData(&event);
    EXPECT_EQ(sdk.Refs(second), 1);
    QELProxyMailFreeProcessMessageOptions(&host);
    QELProxyMailFreeProcessMessageOptions(&other);
    EXPECT_EQ(sdk.Refs(first), 0);
    EXPECT_EQ(sdk.Refs(second), 0);
}

// Every setter refuses a null event, a null argument and an event of
// another type (whose fields it would otherwise write), and changes nothing.
TEST_F(ProcessingEventAnswers, SettersRefuseBadArgumentsAndOtherEventTypes)
{
    Options options;
    QELProxyMailInitProcessMessageOptions(&options);
    QELMailMessage* message = Message("Subject: x\r\n\r\nbody\r\n");
    const u8 text[] = "text";
    struct Case {
        const char* name;
        u32 type;  // the setter's own event type
        std::function<QELError(QELProxyEvent*)> set;
        std::function<QELError(QELProxyEvent*)> setNull;  // null argument; none for the flag setter
    };
    const std::vector<Case> cases = {
        {"error text", kQELProxyEvent_ProcessMessage,
         [&](QELProxyEvent* e) { return QELProxyMailProcessMessageEventSetMessageError(e, text, 4, 1); },
         [&](QELProxyEvent* e) { return QELProxyMailProcessMessageEventSetMessageError(e, nullptr, 4, 1); }},
        {"event options", kQELProxyEvent_ProcessMessage,
         [&](QELProxyEvent* e) { return QELProxyMailProcessMessageEventSetMessageOptions(e, &options); },
         [&](QELProxyEvent* e) { return QELProxyMailProcessMessageEventSetMessageOptions(e, nullptr); }},
        {"pass through", kQELProxyEvent_StoredMessage,
         [&](QELProxyEvent* e) { return QELProxyMailSetStoredMessagePassthruOnFailure(e, 1); }, nullptr},
        {"block", kQELProxyEvent_StoredMessage,
         [&](QELProxyEvent* e) { return QELProxyMailBlockStoredMessage(e, "no", 1); },
         [&](QELProxyEvent* e) { return QELProxyMailBlockStoredMessage(e, nullptr, 1); }},
        {"replace", kQELProxyEvent_StoredMessage,
         [&](QELProxyEvent* e) { return QELProxyMailReplaceStoredMessage(e, message); },
         [&](QELProxyEvent* e) { return QELProxyMailReplaceStoredMessage(e, nullptr); }},
        {"stored options", kQELProxyEvent_StoredMessage,
         [&](QELProxyEvent* e) { return QELProxyMailSetStoredMessageProcessOptions(e, &options); },
         [&](QELProxyEvent* e) { return QELProxyMailSetStoredMessageProcessOptions(e, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(nullptr), kQELError_BadParameters);
        for (const u32 type : {u32{kQELProxyEvent_ProcessMessage}, u32{kQELProxyEvent_StoredMessage},
                               u32{kQELProxyEvent_InboundMessage}, u32{kQELProxyEvent_Error}}) {
            QELProxyEvent event;
            std::memset(&event, 0, sizeof event);
            event.type = type;
            event.context = proxy->get();
            const QELProxyEvent before = event;
            if (type != c.type) {
                EXPECT_EQ(c.set(&event), kQELError_BadParameters) << type;
            } else if (c.setNull) {
                EXPECT_EQ(c.setNull(&event), kQELError_BadParameters) << type;
            } else {
                continue;
            }
            EXPECT_EQ(std::memcmp(&before, &event, sizeof event), 0) << type;
        }
    }
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Critical,
                       "unable to set error message on process message event error=-12000"));
    QELMailDeleteMessage(message);
}

// Block, replace and options each drop what the others kept; the last one
// wins and `handled` is set. LeakSanitizer sees that nothing is lost.
TEST_F(ProcessingEventAnswers, StoredMessageKeepsOnlyTheLastAnswer)
{
    CountingSDK sdk;
    QELKeySet* set = sdk.KeySet();
    Options options = WithKeySet(set);
    QELProxyEvent event = StoredMessage();
    const QELProxyStoredMessageEvent& record = event.data.storedMessage;

    ASSERT_EQ(QELProxyMailSetStoredMessagePassthruOnFailure(&event, 1), 0);
    EXPECT_EQ(record.passthruOnFailure, 1);
    EXPECT_EQ(record.handled, 0);

    // Replace, then block: the replacement is deleted.
    ASSERT_EQ(QELProxyMailReplaceStoredMessage(&event, Message("Subject: one\r\n\r\n1\r\n")), 0);
    EXPECT_NE(record.replacement, nullptr);
    EXPECT_EQ(record.handled, 1);
    std::string refusal = "mailbox is read-only";
    ASSERT_EQ(QELProxyMailBlockStoredMessage(&event, refusal.c_str(), 0), 0);
    refusal.assign(refusal.size(), 'x');
    EXPECT_STREQ(record.refusalText, "mailbox is read-only");
    EXPECT_EQ(record.refusalIsNO, 0);
    EXPECT_EQ(record.replacement, nullptr);

    // Options after block: the text is freed, the options are a record of
    // their own with their own reference.
    ASSERT_EQ(QELProxyMailSetStoredMessageProcessOptions(&event, &options), 0);
    EXPECT_EQ(record.refusalText, nullptr);
    ASSERT_NE(record.options, nullptr);
    EXPECT_NE(record.options, &options);
    EXPECT_EQ(record.options->encryptKeySet, set);
    EXPECT_EQ(sdk.Refs(set), 2);

    // Replace after options: the options are released.
    ASSERT_EQ(QELProxyMailReplaceStoredMessage(&event, Message("Subject: two\r\n\r\n2\r\n")), 0);
    EXPECT_EQ(record.options, nullptr);
    EXPECT_EQ(sdk.Refs(set), 1);
    // The same replacement handed over again is kept, not deleted.
    QELMailMessage* replacement = record.replacement;
    ASSERT_EQ(QELProxyMailReplaceStoredMessage(&event, replacement), 0);
    EXPECT_EQ(record.replacement, replacement);

    // Block after replace once more, then options that fail to copy: the
    // refusal stays.
    ASSERT_EQ(QELProxyMailBlockStoredMessage(&event, "refused", 1), 0);
    EXPECT_EQ(record.refusalIsNO, 1);
    sdk.FailAt(1);
    EXPECT_EQ(QELProxyMailSetStoredMessageProcessOptions(&event, &options), -4242);
    EXPECT_STREQ(record.refusalText, "refused");
    EXPECT_EQ(record.options, nullptr);
    EXPECT_EQ(sdk.Refs(set), 1);

    ASSERT_EQ(QELProxyMailSetStoredMessageProcessOptions(&event, &options), 0);
    QELProxyMailFreeStoredMessageAnswers(&event);
    EXPECT_EQ(record.options, nullptr);
    EXPECT_EQ(record.refusalText, nullptr);
    EXPECT_EQ(record.replacement, nullptr);
    QELProxyMailFreeProcessMessageOptions(&options);
    EXPECT_EQ(sdk.Refs(set), 0);
}

} // namespace
} // namespace handofftest
