// qelhost's answers while a message is processed: the passphrase of a
// protected key given to a real decryption on its first attempt, a refused
// passphrase ending the job instead of being asked again, the summary, and
// the incoming policy on a downloaded message.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QELsdk.h"
#include "qelhost/event_handler.h"
#include "qelhost/config_parser.h"
#include "support/handler_fixture.h"

namespace {

using namespace qelhosttest;

// carol's key is protected with this passphrase.
constexpr char kCarolPassphrase[] = "carol-pass";

std::string ReadFixture(const char* name)
{
    std::ifstream in(std::filesystem::path(QEL_TEST_DATA_DIR) / "openpgp" / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Hands each crypto-layer event to qelhost's handler as the mail layer does
// (event 57) and counts the passphrase requests.
struct Relay {
    qelhost::Connection* connection;
    int passphraseRequests = 0;
    u32 lastAttempt = 0;
};

QELError sRelay(QELContext* context, QELEvent* sdkEvent, void* user)
{
    auto* relay = static_cast<Relay*>(user);
    if (sdkEvent->type == kQELEvent_Passphrase) {
        ++relay->passphraseRequests;
        relay->lastAttempt = sdkEvent->data.passphraseData.attempt;
    }
    QELProxyEvent event{};
    event.type = kQELProxyEvent_SDKEvent;
    event.data.sdkEvent.sdkContext = context;
    event.data.sdkEvent.sdkEvent = sdkEvent;
    return qelhost::HandleProxyEvent(&event, relay->connection);
}

class PassphraseAnswer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string secret = ReadFixture("carol.sec.asc");
        ASSERT_EQ(QELImport(TestSdkContext(), &carol_,
                            QELOInputBuffer(secret.data(), static_cast<u32>(secret.size())), QELOImportSecretKeys(1),
                            QELOLastOption),
                  0);
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* key = nullptr;
        ASSERT_EQ(QELNewKeyIterFromKeyDB(carol_, &iter), 0);
        ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key), 0);
        QELFreeKeyIter(iter);
        QELKeySet* set = nullptr;
        ASSERT_EQ(QELNewOneKeySet(key, &set), 0);
        void* out = nullptr;
        u32 length = 0;
        ASSERT_EQ(QELEncode(TestSdkContext(), QELOInputBuffer("for carol", 9), QELOEncryptToKeySet(set),
                            QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption),
                  0);
        encrypted_.assign(static_cast<char*>(out), length);
        QELFreeData(out);
        QELFreeKeySet(set);
    }
    void TearDown() override { QELFreeKeyDB(carol_); }

    // Decrypts with qelhost answering for a connection configured with
    // `passphrase` (none: no passphrase file).
    QELError Decrypt(const char* passphrase, Relay& relay, std::string& plaintext)
    {
        std::optional<qelhost::SecureBuffer> configured;
        if (passphrase != nullptr) {
            configured = qelhost::SecureBuffer::Allocate(std::strlen(passphrase));
            std::memcpy(configured->data(), passphrase, std::strlen(passphrase));
        }
        LoopbackConnection loop({.passphrase = configured ? &*configured : nullptr});
        relay.connection = loop.connection.get();
        void* out = nullptr;
        u32 length = 0;
        const QELError err =
            QELDecode(TestSdkContext(), QELOInputBuffer(encrypted_.data(), static_cast<u32>(encrypted_.size())),
                      QELOKeyDBRef(carol_), QELOEventHandler(&sRelay, &relay),
                      QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
        plaintext = out != nullptr ? std::string(static_cast<char*>(out), length) : "<none>";
        QELFreeData(out);
        return err;
    }

    QELKeyDB* carol_ = nullptr;
    std::string encrypted_;
};

TEST_F(PassphraseAnswer, ConfiguredPassphraseOpensTheKeyOnTheFirstRequest)
{
    LogCapture log;
    Relay relay;
    std::string plaintext;
    EXPECT_EQ(Decrypt(kCarolPassphrase, relay, plaintext), 0);
    EXPECT_EQ(plaintext, "for carol");
    EXPECT_EQ(relay.passphraseRequests, 1);
    EXPECT_EQ(log.text().find(kCarolPassphrase), std::string::npos) << "the passphrase is never logged";
    EXPECT_NE(log.text().find("the configured passphrase (10 bytes) given for key 0x"), std::string::npos)
        << log.text();
}

TEST_F(PassphraseAnswer, RefusedPassphraseEndsTheJobAfterOneAttempt)
{
    struct Case {
        const char* name;
        const char* passphrase;
        int requests;
        const char* logged;
    } const cases[] = {
        {"wrong passphrase", "not-carols", 2, "the configured passphrase was refused for key 0x"},
        {"no passphrase file", nullptr, 1, "but no passphrase-file is configured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Relay relay;
        std::string plaintext;
        EXPECT_EQ(Decrypt(c.passphrase, relay, plaintext), kQELError_BadPassphrase);
        EXPECT_EQ(plaintext, "<none>");
        EXPECT_EQ(relay.passphraseRequests, c.requests);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

TEST(ProcessingAnswers, OtherCryptoEventsAndTheSummaryAreAnsweredZero)
{
    LoopbackConnection loop;
    LogCapture log;
    QELEvent signature{};
    signature.type = kQELEvent_Signature;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_SDKEvent;
    event.data.sdkEvent.sdkEvent = &signature;
    EXPECT_EQ(qelhost::HandleProxyEvent(&event, loop.connection.get()), 0);
    event.data.sdkEvent.sdkEvent = nullptr;
    EXPECT_EQ(qelhost::HandleProxyEvent(&event, loop.connection.get()), 0);

    QELProxyEvent summary{};
    summary.type = kQELProxyEvent_MessageSummary;
    EXPECT_EQ(qelhost::HandleProxyEvent(&summary, loop.connection.get()), 0);
    EXPECT_NE(log.text().find("message processed without annotation summary"), std::string::npos) << log.text();
    QELMailAnnotationSummary counts{};
    counts.count = 3;
    counts.groupCount = 2;
    counts.imperfectCount = 1;
    summary.data.messageSummary.summary = &counts;
    EXPECT_EQ(qelhost::HandleProxyEvent(&summary, loop.connection.get()), 0);
    EXPECT_NE(log.text().find("message summary: 3 entries in 2 groups, 1 imperfect"), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("unhandled event"), std::string::npos);
}

} // namespace

// The policy's "dont-cache" reaches a downloaded message's options on an
// IMAP context, which then answers the decrypted message without keeping it.
TEST(ProcessingAnswers, IncomingDontCacheReachesAnIMAPContextsMessageOptions)
{
    for (const bool dontCache : {true, false}) {
        SCOPED_TRACE(dontCache);
        std::vector<std::string> errors;
        const qelhost::HostConfig config = qelhost::ParseConfig(
            "policy.conf", "/etc/qel",
            std::string("[listener mail]\nservice = imap\nlisten = 10143\n"
                        "server = 192.0.2.7:143\ntls-server = never\n"
                        "[incoming]\ndecrypt = yes\nannotation-level = 2\ndont-cache = ") +
                (dontCache ? "yes" : "no") + "\n",
            errors);
        ASSERT_TRUE(errors.empty()) << errors.front();
        LoopbackConnection loop({.incoming = &config.incoming});
        LogCapture log;
        QELProxyContextRef imap = nullptr;
        ASSERT_EQ(QELProxyNewContext(TestSdkContext(), kQELProxyService_IMAP4b,
                                     &qelhost::HandleProxyEvent, loop.connection.get(), &imap),
                  0);
        QELProxyEvent event{};
        ASSERT_NE(QELProxyMailInitProcessMessageEventData(imap, kQELProxyDirection_FromServer, &event),
                  nullptr);
        EXPECT_EQ(qelhost::HandleProxyEvent(&event, loop.connection.get()), 0);
        const QELProxyMailProcessMessageOptions& options = event.data.processMessage.options;
        EXPECT_EQ(options.action, 1);
        EXPECT_EQ(options.annotationLevel, 2);
        EXPECT_EQ(options.dontCache, dontCache ? 1 : 0);
        EXPECT_EQ(log.text().find(", not cached") != std::string::npos, dontCache) << log.text();
        QELProxyMailFreeProcessMessageOptions(&event.data.processMessage.options);
        QELProxyFreeContext(imap);
    }
}
