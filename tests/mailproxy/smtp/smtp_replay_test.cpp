// Replay records through the in-process host: made on the process-message
// and DATA events, played on a fresh context against a scripted server, and
// refused whole when they do not fit together.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mailproxy/mail_fixture.h"
#include "mailproxy/seams.h"
#include "mailproxy/smtp/smtp_session.h"

namespace {

using smtptest::ScriptedSession;

constexpr char kMessage[] = "Subject: again\r\n\r\nHello.\r\n";

class SMTPReplayTest : public MailLayerTest {
protected:
    void SetUp() override
    {
        MailLayerTest::SetUp();
        mailtest::SetClock(1000, 1700000000);
    }
};

using Record = std::vector<u8>;

// A server without STARTTLS, so a replay's setup is one EHLO.
struct PlainSession : ScriptedSession {
    PlainSession() { ehloReply = "250-server.test\r\n250 8BITMIME\r\n"; }
};

void AppendField(Record& record, u32 length, const std::string& bytes)
{
    const size_t at = record.size();
    record.resize(at + 4);
    std::memcpy(record.data() + at, &length, 4);
    record.insert(record.end(), bytes.begin(), bytes.end());
}

Record MakeRecord(const std::vector<std::string>& fields)
{
    Record record;
    for (const std::string& field : fields)
        AppendField(record, static_cast<u32>(field.size()), field);
    return record;
}

const std::vector<std::string> kFields = {"alice@example.org", "SIZE=30", "carol@example.net",
                                          "NOTIFY=NEVER", kMessage};

Record Taken(u8* block, u32 length)
{
    Record record(block, block + length);
    EXPECT_EQ(QELFreeData(block), kQELError_NoErr);
    return record;
}

// Records made on event 54 and on the DATA event for the same recipient are
// the same bytes; an index at the count and null outputs give -12000.
TEST_F(SMTPReplayTest, RecordsAreMadeFromTheTransaction)
{
    ScriptedSession session;
    Record fromProcess, fromDATA;
    std::vector<QELError> refusals;
    session.host.OnEvent(kQELProxyEvent_Protocol, [&](QELProxyEvent& event) {
        if (event.data.protocol.id != kQELProxyProtocol_SMTP_DATA)
            return QELError{0};
        auto* info = static_cast<QELProxyProtocol_SMTP_DATA_Info*>(event.data.protocol.info);
        u8* block = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELProxySMTPDATAEventCreateReplayMessageForRecipient(&event, &info->recipients[1],
                                                                       &block, &length),
                  kQELError_NoErr);
        fromDATA = Taken(block, length);
        refusals.push_back(QELProxySMTPDATAEventCreateReplayMessageForRecipient(&event, nullptr, &block, &length));
        return QELError{0};
    });
    session.host.OnEvent(kQELProxyEvent_ProcessMessage, [&](QELProxyEvent& event) {
        u8* block = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELProxySMTPProcessMessageEventCreateReplayMessageForRecipient(&event, 1, &block, &length),
                  kQELError_NoErr);
        fromProcess = Taken(block, length);
        refusals.push_back(QELProxySMTPProcessMessageEventCreateReplayMessageForRecipient(&event, 2, &block, &length));
        refusals.push_back(QELProxySMTPProcessMessageEventCreateReplayMessageForRecipient(&event, 0, nullptr, &length));
        refusals.push_back(QELProxySMTPProcessMessageEventCreateReplayMessageForRecipient(nullptr, 0, &block, &length));
        event.data.processMessage.options.action = 3;
        return QELError{0};
    });
    EXPECT_EQ(session.Run("EHLO c.test\r\nMAIL FROM:<alice@example.org> SIZE=30\r\n"
                          "RCPT TO:<bob@example.net>\r\nRCPT TO:<carol@example.net> NOTIFY=NEVER\r\n"
                          "DATA\r\n" + std::string(kMessage) + ".\r\n"),
              kQELError_NoErr);
    EXPECT_EQ(fromProcess, MakeRecord(kFields));
    EXPECT_EQ(fromDATA, fromProcess);
    EXPECT_EQ(refusals, std::vector<QELError>(4, kQELError_BadParameters));
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "unable to create replay message for recipient (-12000)"));
}

// A replay: stream-begin, the greeting toward the absent client, the
// envelope and the message as after a client's DATA, QUIT, stream-end.
TEST_F(SMTPReplayTest, ReplayPlaysOneDeliveryOnAFreshContext)
{
    PlainSession session;
    const Record record = MakeRecord(kFields);
    EXPECT_EQ(session.Replay(record.data(), static_cast<u32>(record.size())), kQELError_NoErr);
    ASSERT_EQ(session.Messages().size(), 1u);
    const std::string& sent = session.Messages()[0];
    EXPECT_EQ(session.ServerReceived(),
              "EHLO proxy.test\r\nMAIL FROM:<alice@example.org> SIZE=30\r\n"
              "RCPT TO:<carol@example.net> NOTIFY=NEVER\r\nDATA\r\n" + sent + "RSET\r\nQUIT\r\n");
    // No client greeted: the Received header names the proxy itself.
    EXPECT_EQ(sent.rfind("Received: from proxy.test\r\n  by proxy.test (QEL Tesserand service);\r\n", 0), 0u)
        << sent;
    EXPECT_EQ(sent.substr(sent.size() - sizeof kMessage - 2), std::string(kMessage) + ".\r\n");
    EXPECT_EQ(session.ClientReceived(), ScriptedSession::Greeting(session.greeting) +
                                            "250 Requested mail action OK, message accepted\r\n");
    std::vector<u32> types;
    for (const u32 type : session.host.EventTypes())
        if (type != kQELProxyEvent_Log)
            types.push_back(type);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), u32{kQELProxyEvent_BeginStream});
    EXPECT_EQ(types.back(), u32{kQELProxyEvent_EndStream});
    EXPECT_EQ(session.host.Count(kQELProxyEvent_ProcessMessage), 1u);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "replaying smtp stream"));
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "done replaying smtp stream"));
}

// Records that do not fit together, and envelopes that would add commands,
// are refused before any MAIL, without reading outside the record (each is
// played from an exact-size block).
TEST_F(SMTPReplayTest, MalformedRecordsAreRefusedBeforeAnyMAIL)
{
    struct Case {
        std::string name;
        Record record;
    };
    std::vector<Case> cases;
    const Record valid = MakeRecord(kFields);
    cases.push_back({"one byte short", Record(valid.begin(), valid.end() - 1)});
    Record longer = valid;
    longer.push_back('x');
    cases.push_back({"one byte long", longer});
    cases.push_back({"empty", Record{}});
    cases.push_back({"nineteen bytes", Record(19, 0)});
    cases.push_back({"first length only", MakeRecord({"a"})});
    for (size_t field = 0; field < kFields.size(); ++field)
        for (const u32 length : {0xFFFFFFFFu, 0xFFFFFFFCu, 0x80000000u}) {
            Record record;
            for (size_t at = 0; at < kFields.size(); ++at)
                AppendField(record, at == field ? length : static_cast<u32>(kFields[at].size()), kFields[at]);
            cases.push_back({"field " + std::to_string(field) + " length " + std::to_string(length), record});
        }
    const std::string injected[] = {"alice@example.org\r\nRCPT TO:<evil@x>", "SIZE=1\nX",
                                    "carol@example.net\r", std::string("NOTIFY=NEVER\0x", 14)};
    for (size_t field = 0; field < 4; ++field) {
        std::vector<std::string> fields = kFields;
        fields[field] = injected[field];
        cases.push_back({"line break in field " + std::to_string(field), MakeRecord(fields)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainSession session;
        const size_t size = c.record.size();
        auto block = std::make_unique<u8[]>(size ? size : 1);
        if (size > 0)
            std::memcpy(block.get(), c.record.data(), size);
        EXPECT_EQ(session.Replay(block.get(), static_cast<u32>(size)), kQELError_BadParameters);
        EXPECT_EQ(session.ServerReceived(), "EHLO proxy.test\r\nQUIT\r\n");
        EXPECT_EQ(session.host.Count(kQELProxyEvent_Protocol), 0u);
        EXPECT_EQ(session.host.Count(kQELProxyEvent_EndStream), 0u);
    }
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "failed to replay smtp stream (-12000)"));
}

// A context carries one stream: one that was filtered or replayed, a
// context of another service and null arguments give -12000 with nothing
// sent; a stream-begin refusal ends a replay with its code.
TEST_F(SMTPReplayTest, ReplayNeedsAnUnusedSMTPContext)
{
    const Record record = MakeRecord(kFields);
    const u8* bytes = record.data();
    const u32 size = static_cast<u32>(record.size());

    PlainSession filtered;
    EXPECT_EQ(filtered.Run("QUIT\r\n"), kQELError_NoErr);
    const size_t before = filtered.ServerReceived().size();
    EXPECT_EQ(QELProxySMTPReplayMessage(filtered.context(), bytes, size), kQELError_BadParameters);
    EXPECT_EQ(filtered.ServerReceived().size(), before);

    PlainSession replayed;
    EXPECT_EQ(replayed.Replay(bytes, size), kQELError_NoErr);
    EXPECT_EQ(QELProxySMTPReplayMessage(replayed.context(), bytes, size), kQELError_BadParameters);
    EXPECT_EQ(replayed.Messages().size(), 1u);

    qeltest::HostedContext other(host, kQELProxyService_MsgWorkOnly);
    EXPECT_EQ(QELProxySMTPReplayMessage(other.get(), bytes, size), kQELError_BadParameters);
    EXPECT_EQ(QELProxySMTPReplayMessage(nullptr, bytes, size), kQELError_BadParameters);
    PlainSession nullRecord;
    EXPECT_EQ(nullRecord.Replay(nullptr, 0), kQELError_BadParameters);
    EXPECT_EQ(nullRecord.ServerReceived(), "");

    PlainSession refused;
    refused.host.AnswerWith(kQELProxyEvent_BeginStream, -12345);
    EXPECT_EQ(refused.Replay(bytes, size), -12345);
    EXPECT_EQ(refused.ServerReceived(), "");
    EXPECT_EQ(refused.ClientReceived(), "");
}

} // namespace
