// Messages that gpg or the openssl command encrypted for a key made in the
// test, fetched whole by the proxy's own FETCH and decrypted by the real mail
// library: the client gets what a host processing the same message itself
// would get.
#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "fetch_response_fixture.h"
#include "harness/gpg_keyring.h"
#include "mail/msg_work_only_runner.h"
#include "support/external_tool.h"
#include "support/gnupg_home.h"

using namespace QELProxy;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr char kPhrase[] = "The heron flies at midnight";

std::string Crlf(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

class FetchDecodingInterop : public FetchResponseTest {
protected:
    void SetUp() override
    {
        FetchResponseTest::SetUp();
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
        keyring = std::make_unique<qeltest::GpgKeyring>();
        ASSERT_TRUE(keyring->Usable());
        fingerprint = keyring->MakeEncryptionKey("Carol <carol@example.org>", "ed25519", "");
        ASSERT_FALSE(fingerprint.empty());
        secret = keyring->ExportSecret(fingerprint, "");
        ASSERT_FALSE(secret.empty());
    }

    QELKeyDB* ImportSecret(QELContext* sdk) const
    {
        QELKeyDB* db = nullptr;
        if (QELImport(sdk, &db, QELOInputBuffer(secret.data(), static_cast<u32>(secret.size())),
                      QELOInputFormat(secretFormat), QELOImportSecretKeys(1),
                      QELOLastOption) != 0)
            return nullptr;
        return db;
    }
    // Event 54: process, with the test's secret key.
    void AnswerWithKey()
    {
        peer->OnEvent(kQELProxyEvent_ProcessMessage, [this](QELProxyEvent& event) -> QELError {
            QELProxyMailProcessMessageOptions& options = event.data.processMessage.options;
            options.action = 1;
            if (options.decryptKeyDB != nullptr)
                QELFreeKeyDB(options.decryptKeyDB);
            options.decryptKeyDB = ImportSecret(event.context->sdkContext);
            return options.decryptKeyDB != nullptr ? kQELError_NoErr : kQELError_BadParameters;
        });
    }
    std::string Encrypt(const std::string& text)
    {
        std::string out;
        EXPECT_EQ(keyring->Run("--batch --trust-model always --armor --encrypt -r " + fingerprint,
                               text, out),
                  0);
        return Crlf(out);
    }
    // What a MsgWorkOnly host gets for the same message and options.
    std::string Reference(const std::string& message)
    {
        QELKeyDB* db = ImportSecret(M().header.sdkContext);
        const qeltest::PipelineOutcome outcome = qeltest::MsgWorkOnlyPipeline().Run(
            M().header.sdkContext, {.message = message, .decryptKeyDB = db, .annotationLevel = 1});
        QELFreeKeyDB(db);
        EXPECT_EQ(outcome.error, 0);
        return outcome.output;
    }

    std::unique_ptr<qeltest::GpgKeyring> keyring;
    std::string fingerprint;
    std::string secret;
    u32 secretFormat = 1; // OpenPGP
};

TEST_F(FetchDecodingInterop, GpgMessagesAreDecryptedCachedAndAnswered)
{
    const std::string headers = "From: dave@example.org\r\nTo: carol@example.org\r\n"
                                "Subject: plans\r\nMIME-Version: 1.0\r\n";
    const std::string text = std::string(kPhrase) + "\n";
    struct Case {
        const char* name;
        std::string message;
    } const cases[] = {
        {"inline armor",
         headers + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + Encrypt(text)},
        {"OpenPGP/MIME",
         headers +
             "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
             "boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: application/pgp-encrypted\r\n\r\n"
             "Version: 1\r\n\r\n--b1\r\nContent-Type: application/octet-stream\r\n\r\n" +
             Encrypt("Content-Type: text/plain; charset=us-ascii\r\n\r\n" + text) +
             "\r\n--b1--\r\n"},
    };
    u32 seq = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWithKey();
        Box().SetQELEncoded(seq, true);
        ClientFetch(std::to_string(seq) + " BODY[]", {seq}, true);
        const std::string uid = std::to_string(10 * seq);
        const std::string received = Deliver("* " + std::to_string(seq) + " FETCH (UID " + uid +
                                             " BODY[] " + Literal(c.message) + ")\r\n");
        const std::string expected = Reference(c.message);
        ASSERT_NE(expected.find(kPhrase), std::string::npos) << expected;
        EXPECT_EQ(expected.find("BEGIN PGP"), std::string::npos);
        EXPECT_EQ(received, "* " + std::to_string(seq) + " FETCH (UID " + uid + " BODY[] " +
                                Literal(expected) + ")\r\n");
        EXPECT_TRUE(BodyCached(seq));
        EXPECT_THAT(Left(), IsEmpty());
        // The plaintext never reaches a log line or a journal value.
        EXPECT_FALSE(LogHolds(kPhrase));
        EXPECT_FALSE(recorder.Holds(kPhrase));
        ++seq;
    }
    EXPECT_FALSE(recorder.Nodes().empty());
    const std::vector<u32> types = peer->EventTypes();
    std::vector<u32> body;
    for (u32 type : types)
        if (type == kQELProxyEvent_MessageHeaders || type == kQELProxyEvent_InboundMessage ||
            type == kQELProxyEvent_ProcessMessage)
            body.push_back(type);
    EXPECT_THAT(body, ElementsAre(kQELProxyEvent_MessageHeaders, kQELProxyEvent_InboundMessage,
                                  kQELProxyEvent_ProcessMessage, kQELProxyEvent_MessageHeaders,
                                  kQELProxyEvent_InboundMessage, kQELProxyEvent_ProcessMessage));
}

TEST_F(FetchDecodingInterop, SMimeMessageIsDecryptedCachedAndAnswered)
{
    QEL_REQUIRE_PROGRAMS("openssl");
    interop::GnuPGHome home;
    ASSERT_FALSE(home.path().empty());
    const interop::Result made =
        home.Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout carol.key "
                   "-out carol.pem -subj /CN=Carol/emailAddress=carol@example.org "
                   "-addext subjectAltName=email:carol@example.org");
    ASSERT_EQ(made.status, 0) << made.err;
    home.Write("entity", "Content-Type: text/plain; charset=us-ascii\r\n\r\n" +
                             std::string(kPhrase) + "\r\n");
    const interop::Result sealed =
        home.Shell("openssl cms -encrypt -aes256 -binary -in entity -outform SMIME carol.pem");
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    secret = home.Read("carol.pem") + home.Read("carol.key");
    secretFormat = 12000;

    const std::string message = Crlf("From: dave@example.org\nTo: carol@example.org\n"
                                     "Subject: plans\n" +
                                     sealed.out);
    ASSERT_NE(message.find("application/pkcs7-mime"), std::string::npos) << message;
    AnswerWithKey();
    Box().SetQELEncoded(3, true);
    ClientFetch("3 BODY[]", {3}, true);
    const std::string received =
        Deliver("* 3 FETCH (UID 30 BODY[] " + Literal(message) + ")\r\n");
    const std::string expected = Reference(message);
    ASSERT_NE(expected.find(kPhrase), std::string::npos) << expected;
    EXPECT_EQ(expected.find("pkcs7-mime"), std::string::npos);
    EXPECT_EQ(received, "* 3 FETCH (UID 30 BODY[] " + Literal(expected) + ")\r\n");
    EXPECT_TRUE(BodyCached(3));
    EXPECT_THAT(Left(), IsEmpty());
    EXPECT_FALSE(LogHolds(kPhrase));
    EXPECT_FALSE(recorder.Holds(kPhrase));
}

TEST_F(FetchDecodingInterop, MissingKeyIsTriedAgainByALaterSession)
{
    const std::string message = "From: dave@example.org\r\nSubject: later\r\n\r\n" +
                                Encrypt(std::string(kPhrase) + "\n");
    // The host has no key yet.
    peer->OnEvent(kQELProxyEvent_ProcessMessage, [](QELProxyEvent& event) -> QELError {
        event.data.processMessage.options.action = 1;
        return QELNewKeyDB(event.context->sdkContext,
                           &event.data.processMessage.options.decryptKeyDB);
    });
    Box().SetQELEncoded(2, true);
    ClientFetch("2 BODY[]", {2}, true);
    const std::string fetch = "* 2 FETCH (UID 20 BODY[] " + Literal(message) + ")\r\n";
    EXPECT_EQ(Deliver(fetch), fetch);
    EXPECT_FALSE(BodyCached(2));
    EXPECT_TRUE(Cache().IsUIDKnownQEL(20));
    EXPECT_FALSE(Cache().IsUIDKnownNonQEL(20));

    // A later session, with the key in the host's database.
    Login();
    Model(6);
    Select(6);
    base = peer->ClientReceived().size();
    AnswerWithKey();
    ClientFetch("2 BODY[]", {2}, true);
    const std::string received = Deliver(fetch);
    EXPECT_NE(received.find(kPhrase), std::string::npos);
    EXPECT_TRUE(BodyCached(2));
}

} // namespace
