// The whole message that the proxy's own FETCH downloads: shown to the host,
// processed, and cached, answered or left alone by what the host and the
// mail library said; and the header-only answer rebuilt from the cache.
#include <gmock/gmock.h>

#include <optional>
#include <string>

#include "fetch_response_fixture.h"
#include "mail/process/pipeline_messages.h"
#include "mail/process_step_seams.h"
#include "mail/mime/mime_message.h"
#include "mail/tree/mail_tree.h"

using namespace QELProxy;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr u32 kHeaders = kQELProxyEvent_MessageHeaders;
constexpr u32 kInbound = kQELProxyEvent_InboundMessage;
constexpr u32 kProcess = kQELProxyEvent_ProcessMessage;

// Looks encrypted to the mail library; what decrypting it gives is scripted
// (without a script, no key opens it).
const std::string kServerMessage = "Subject: sealed\r\nFrom: bob@example.org\r\n"
                                   "Content-Type: text/plain\r\n\r\n"
                                   "-----BEGIN PGP MESSAGE-----\r\n\r\n"
                                   "hQEMA1234567890STANDIN\r\n=abcd\r\n"
                                   "-----END PGP MESSAGE-----\r\n";

// Event 54 answered with `action`, `dontCache`, an empty key database and
// an optional text.
void AnswerAction(qeltest::TestHost& host, u8 action, bool dontCache = false,
                  const char* text = nullptr)
{
    host.OnEvent(kQELProxyEvent_ProcessMessage, [=](QELProxyEvent& event) -> QELError {
        QELProxyMailProcessMessageOptions& options = event.data.processMessage.options;
        options.action = action;
        options.dontCache = dontCache ? 1 : 0;
        // Decrypting runs only with a key database; the event releases it.
        if (options.decryptKeyDB == nullptr &&
            QELNewKeyDB(event.context->sdkContext, &options.decryptKeyDB) != kQELError_NoErr)
            return kQELError_OutOfMemory;
        if (text != nullptr)
            return QELProxyMailProcessMessageEventSetMessageError(
                &event, reinterpret_cast<const u8*>(text), static_cast<u32>(strlen(text)), 0);
        return QELError{0};
    });
}

class InboundDecodingTest : public FetchResponseTest {
protected:
    // The decrypt step's verdict for every run: changed, saw crypto.
    void Decrypts(bool changed, bool sawCrypto)
    {
        qeltest::StepOverrides steps;
        steps.decryptAndVerify = [changed, sawCrypto](QELContext*, QELMailMessage*,
                                                      QELMailDecryptAndVerifyOptions*,
                                                      QELKeySet**,
                                                      QELMailDecryptAndVerifyResult* result) {
            result->changed = changed ? 1 : 0;
            result->sawCrypto = sawCrypto ? 1 : 0;
            return QELError{0};
        };
        steps.summarize = [](QELContext*, QELMailMessage*, QELMailAnnotationSummary** summary) {
            *summary = nullptr;
            return QELError{0};
        };
        steps.annotate = [](QELContext*, QELMailMessage*, u32) { return QELError{0}; };
        scope.reset();
        scope.emplace(steps);
    }
    void Action(u8 action, bool dontCache = false, const char* text = nullptr)
    {
        AnswerAction(*peer, action, dontCache, text);
    }
    // Message 4 encrypted and not cached, fetched whole by the uncached path.
    std::string FetchWhole(const std::string& bytes = kServerMessage)
    {
        Box().SetQELEncoded(4, true);
        ClientFetch("4 BODY[]", {4}, true);
        return Deliver("* 4 FETCH (UID 40 BODY[] " + Literal(bytes) + ")\r\n");
    }
    std::vector<u32> BodyEvents() const
    {
        std::vector<u32> out;
        for (u32 type : peer->EventTypes())
            if (type == kHeaders || type == kInbound || type == kProcess)
                out.push_back(type);
        return out;
    }
    std::string Answer(const std::string& body) const
    {
        return "* 4 FETCH (UID 40 BODY[] " + Literal(body) + ")\r\n";
    }
    std::string CachedBody()
    {
        auto found = Cache().AddAndAcquireMessage_shared(&M().header, nullptr, 0, nullptr, 0,
                                                         nullptr, 0, 40, false);
        const unsigned char* data = nullptr;
        unsigned long length = 0;
        if (found == nullptr || !found->PeekBody(&data, &length))
            return "";
        return std::string(reinterpret_cast<const char*>(data), length);
    }
    bool RecordedPlain() { return Cache().IsUIDKnownNonQEL(40); }
    bool StillEncrypted() { return Cache().IsUIDKnownQEL(40) && !RecordedPlain(); }

    std::optional<qeltest::ScopedProcessSteps> scope;
};

TEST_F(InboundDecodingTest, DecryptedMessageIsCachedAndAnswered)
{
    Decrypts(true, true);
    Action(1);
    const std::string received = FetchWhole();
    EXPECT_THAT(BodyEvents(), ElementsAre(kHeaders, kInbound, kProcess));
    const std::string cached = CachedBody();
    ASSERT_FALSE(cached.empty());
    EXPECT_EQ(received, Answer(cached));
    EXPECT_THAT(Left(), IsEmpty());
    EXPECT_TRUE(StillEncrypted());

    // The next FETCH is answered from the cache without decoding again.
    ClientFetch("4 BODY[]", {4}, true);
    EXPECT_EQ(Deliver("* 4 FETCH (UID 40 BODY[] " + Literal(kServerMessage) + ")\r\n"),
              Answer(cached));
    EXPECT_EQ(peer->Count(kQELProxyEvent_ProcessMessage), 1u);
}

TEST_F(InboundDecodingTest, HostAnswersDecideTheOutcome)
{
    struct Row {
        const char* name;
        std::function<void(qeltest::TestHost&)> host;
        std::string client;
        bool recordedPlain;
        bool answered;
    };
    const std::string original = Answer(kServerMessage);
    const std::string replacement = "Subject: replaced\r\n\r\nclear words\r\n";
    const Row rows[] = {
        {"error text with a line end",
         [](qeltest::TestHost& t) { AnswerAction(t, 1, false, "no way\r\n* 1 EXPUNGE"); },
         "* NO no way  * 1 EXPUNGE\r\n", false, false},
        {"block", [](qeltest::TestHost& t) { AnswerAction(t, 2); }, "", false, false},
        {"the original", [](qeltest::TestHost& t) { AnswerAction(t, 3); }, original, true, true},
        {"an action not known", [](qeltest::TestHost& t) { AnswerAction(t, 7); }, original, false,
         true},
        {"inbound event refuses",
         [](qeltest::TestHost& t) {
             t.OnEvent(kQELProxyEvent_InboundMessage, [](QELProxyEvent& event) {
                 event.data.inboundMessage.errorText = strdup("refused\r\nby host");
                 event.data.inboundMessage.handled = 1;
                 return QELError{0};
             });
         },
         "* NO refused  by host\r\n", false, false},
        {"inbound event handles it",
         [](qeltest::TestHost& t) {
             t.OnEvent(kQELProxyEvent_InboundMessage, [](QELProxyEvent& event) {
                 event.data.inboundMessage.handled = 1;
                 return QELError{0};
             });
         },
         original, true, true},
        {"inbound event fails",
         [](qeltest::TestHost& t) {
             t.AnswerWith(kQELProxyEvent_InboundMessage, kQELError_UserAbort);
         },
         original, false, true},
        {"inbound event replaces it",
         [replacement](qeltest::TestHost& t) {
             t.OnEvent(kQELProxyEvent_InboundMessage, [replacement](QELProxyEvent& event) {
                 QELMailMessage* message = nullptr;
                 const QELError err = QELMailNewMessageFromData(
                     event.context->sdkContext, reinterpret_cast<const u8*>(replacement.data()),
                     static_cast<u32>(replacement.size()), nullptr, 1, &message);
                 event.data.inboundMessage.replacement = message;
                 event.data.inboundMessage.handled = 1;
                 return err;
             });
         },
         "", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Login();
        Model(6);
        Select(6);
        base = peer->ClientReceived().size();
        row.host(*peer);
        const std::string received = FetchWhole();
        if (row.client.empty() && row.answered) {
            // Replaced: answered from the cache, which holds the replacement.
            EXPECT_NE(CachedBody().find("clear words"), std::string::npos);
            EXPECT_EQ(received, Answer(CachedBody()));
        } else {
            EXPECT_EQ(received, row.client);
            EXPECT_EQ(CachedBody(), "");
        }
        EXPECT_EQ(RecordedPlain(), row.recordedPlain);
        EXPECT_EQ(Left().empty(), row.answered);
    }
}

TEST_F(InboundDecodingTest, TransientFailuresRecordNothingAndTheNextSessionTriesAgain)
{
    for (const QELError failure : {kQELError_OutOfMemory, kQELError_UserAbort}) {
        SCOPED_TRACE(failure);
        Login();
        Model(6);
        Select(6);
        base = peer->ClientReceived().size();
        Cache().DeleteMessage(40); // the cache outlives sessions
        Decrypts(true, true);
        Action(1);
        gProcessMessageOnce = failure;
        EXPECT_EQ(FetchWhole(), Answer(kServerMessage));
        EXPECT_TRUE(StillEncrypted());
        EXPECT_EQ(CachedBody(), "");

        // A later session decrypts it.
        Login();
        Model(6);
        Select(6);
        base = peer->ClientReceived().size();
        Action(1);
        ClientFetch("4 BODY[]", {4}, true);
        const std::string received =
            Deliver("* 4 FETCH (UID 40 BODY[] " + Literal(kServerMessage) + ")\r\n");
        EXPECT_FALSE(CachedBody().empty());
        EXPECT_EQ(received, Answer(CachedBody()));
    }
}

TEST_F(InboundDecodingTest, MissingKeyLeavesTheMessageForLater)
{
    Decrypts(false, true);
    Action(1);
    EXPECT_EQ(FetchWhole(), Answer(kServerMessage));
    EXPECT_TRUE(StillEncrypted());
    EXPECT_TRUE(LogHolds("unable to decrypt an inbound message; deferring re-attempt until "
                         "next connection"));
}

TEST_F(InboundDecodingTest, PlainAndUnparseableOutcomesAreRecordedPlain)
{
    // A run that changed nothing and saw no protection.
    Decrypts(false, false);
    Action(1);
    EXPECT_EQ(FetchWhole(), Answer(kServerMessage));
    EXPECT_TRUE(RecordedPlain());

    // Encrypted-looking, but nested past what the mail library builds: the
    // same verdict on every try, so it is recorded.
    Login();
    Model(6);
    Select(6);
    base = peer->ClientReceived().size();
    scope.reset();
    Action(1);
    std::string deep = qeltest::TooDeepMessage();
    deep.replace(deep.find("deep\r\n"), 6, "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEM\r\n"
                                             "-----END PGP MESSAGE-----\r\n");
    Cache().DeleteMessage(40);
    EXPECT_EQ(FetchWhole(deep), Answer(deep));
    EXPECT_TRUE(RecordedPlain());
    EXPECT_EQ(CachedBody(), "");
}

TEST_F(InboundDecodingTest, DontCacheAnswersAndKeepsNothing)
{
    Decrypts(true, true);
    Action(1, true);
    const std::string received = FetchWhole();
    ASSERT_NE(received.find("STANDIN"), std::string::npos);
    EXPECT_EQ(received.rfind("* 4 FETCH (UID 40 BODY[] {", 0), 0u);
    EXPECT_EQ(CachedBody(), "");
    EXPECT_TRUE(StillEncrypted());
    EXPECT_THAT(Left(), IsEmpty());

    // Downloaded and processed again next time.
    ClientFetch("4 BODY[]", {4}, true);
    Deliver("* 4 FETCH (UID 40 BODY[] " + Literal(kServerMessage) + ")\r\n");
    EXPECT_EQ(peer->Count(kQELProxyEvent_ProcessMessage), 2u);
}

TEST_F(InboundDecodingTest, CachingFailureStillAnswersWithTheOutputsSize)
{
    Decrypts(true, true);
    Action(1);
    gCacheMessageResult = kQELError_BadParameters;
    Box().SetQELEncoded(4, true);
    ClientFetch("4 (RFC822.SIZE BODY[])", {4}, true);
    const std::string received =
        Deliver("* 4 FETCH (UID 40 BODY[] " + Literal(kServerMessage) + ")\r\n");
    EXPECT_EQ(received.rfind("* 4 FETCH (UID 40 RFC822.SIZE " +
                                 std::to_string(kServerMessage.size()) + " BODY[] ",
                             0),
              0u)
        << received;
    EXPECT_EQ(CachedBody(), "");
    EXPECT_THAT(Left(), IsEmpty());
}

TEST_F(InboundDecodingTest, MalformedContentLanguageIsAnsweredAndCached)
{
    Decrypts(true, true);
    Action(1);
    const std::string message = "Subject: odd\r\nContent-Language: (((\r\n"
                                "Content-Type: text/plain\r\n\r\nhello\r\n";
    const std::string received = FetchWhole(message);
    EXPECT_FALSE(CachedBody().empty());
    EXPECT_EQ(received, Answer(CachedBody()));
}

TEST_F(InboundDecodingTest, OnlyWholeMessagesAndHeadersReachTheHost)
{
    Decrypts(true, true);
    Action(1);
    Box().SetQELEncoded(4, true);
    struct Row {
        const char* fetch;
        std::string response;
        std::vector<u32> events;
    } const rows[] = {
        {"4 BODY.PEEK[HEADER.FIELDS (Subject)]",
         "* 4 FETCH (UID 40 BODY[HEADER.FIELDS (\"Subject\")] {17}\r\nSubject: sealed\r\n)\r\n",
         {kHeaders}},
        {"4 BODY[1]", "* 4 FETCH (UID 40 BODY[1] {5}\r\nabcde)\r\n", {}},
        {"4 BODY[]<0.5>", "* 4 FETCH (UID 40 BODY[]<0> {5}\r\nabcde)\r\n", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fetch);
        const size_t before = BodyEvents().size();
        ClientFetch(row.fetch, {4}, true);
        Deliver(row.response);
        const std::vector<u32> all = BodyEvents();
        EXPECT_EQ(std::vector<u32>(all.begin() + static_cast<long>(before), all.end()),
                  row.events);
    }
    EXPECT_EQ(CachedBody(), "");
}

TEST_F(InboundDecodingTest, MessageHeadersAnswers)
{
    Action(3);
    peer->AnswerWith(kQELProxyEvent_MessageHeaders, kQELError_MIMEStructure);
    EXPECT_EQ(FetchWhole(), Answer(kServerMessage));
    EXPECT_TRUE(Logged("Ignoring error -12569 from MessageHeaders event"));

    Login();
    Model(6);
    Select(6);
    peer->AnswerWith(kQELProxyEvent_MessageHeaders, kQELError_UserAbort);
    Box().SetQELEncoded(4, true);
    ClientFetch("4 BODY[]", {4}, true);
    EXPECT_EQ(CodeOf([&] { Deliver(Answer(kServerMessage)); }), kQELError_UserAbort);
    EXPECT_EQ(peer->Count(kQELProxyEvent_ProcessMessage), 0u);
}

TEST_F(InboundDecodingTest, PlainEightBitHeadersReachTheClientByteForByte)
{
    const std::string message = "Subject: Gr\xC3\xBC\xC3\x9F" "e \xFF\r\n\r\nbody\r\n";
    std::string seen;
    peer->OnEvent(kQELProxyEvent_MessageHeaders, [&seen](QELProxyEvent& event) {
        const u8* data = nullptr;
        u32 length = 0;
        QELMIMEMessagePeekData(event.data.messageHeaders.message, &data, &length);
        seen.assign(reinterpret_cast<const char*>(data), length);
        return QELError{0};
    });
    Action(3);
    EXPECT_EQ(FetchWhole(message), Answer(message));
    EXPECT_EQ(seen, message);
}

} // namespace
