// The [stored] section: how the policy file reads it, what qelhost answers
// to a stored-message event under each action (hand-built events, read
// through the public header), and --check refusing a key it cannot use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "integration/kit/qelhost_runner.h"
#include "integration/kit/test_files.h"
#include "platform/support/run_command.h"
#include "qelhost/config_parser.h"
#include "qelhost/event_handler.h"
#include "qelhost/key_store.h"
#include "support/external_tool.h"
#include "support/handler_fixture.h"

namespace {

using namespace qelhost;

constexpr const char* kListener = "[listener i]\nservice = imap\nlisten = 10143\n"
                                  "server = 127.0.0.1:143\ntls-server = never\n";

HostConfig Parse(const std::string& text, std::vector<std::string>& errors)
{
    return ParseConfig("policy.conf", "/etc/qel", text, errors);
}

TEST(StoredPolicyFile, EveryKeyIsRead)
{
    std::vector<std::string> errors;
    const HostConfig config = Parse(std::string(kListener) +
                                        "[stored]\n"
                                        "sent-folder = Sent*\n"
                                        "sent-folder = Éléments envoyés\n"
                                        "action = encrypt+sign\n"
                                        "format = smime\n"
                                        "key = alice@example.com\n"
                                        "refusal-reply = bad\n"
                                        "passthru-on-failure = yes\n",
                                    errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_TRUE(config.stored.has_value());
    const StoredPolicy& stored = *config.stored;
    EXPECT_EQ(stored.sentFolders, (std::vector<std::string>{"Sent*", "Éléments envoyés"}));
    EXPECT_EQ(stored.action, RuleAction::EncryptSign);
    EXPECT_EQ(stored.format, RuleFormat::SMIME);
    EXPECT_EQ(stored.key, "alice@example.com");
    EXPECT_FALSE(stored.refusalIsNO);
    EXPECT_TRUE(stored.passthruOnFailure);

    const HostConfig defaults = Parse(std::string(kListener) + "[stored]\nsent-folder = *\n", errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(defaults.stored->action, RuleAction::Plain);
    EXPECT_EQ(defaults.stored->format, RuleFormat::OpenPGPMIME);
    EXPECT_TRUE(defaults.stored->refusalIsNO);
    EXPECT_FALSE(defaults.stored->passthruOnFailure);
    EXPECT_FALSE(Parse(kListener, errors).stored.has_value());
}

TEST(StoredPolicyFile, RefusalsNameTheFileAndLine)
{
    struct Case {
        const char* section; // after "[stored]" on line 6
        const char* where;
        const char* says;
    } const cases[] = {
        {"sent-folder = Sent\naction = shred\n", "policy.conf:8:", "'shred' is not one of"},
        {"sent-folder = Sent\nformat = pgp\n", "policy.conf:8:", "'pgp' is not one of"},
        {"sent-folder = Sent\naction = block\n", "policy.conf:8:", "block needs refusal-text"},
        {"sent-folder = Sent\naction = encrypt\n", "policy.conf:8:", "need key = ADDRESS"},
        {"sent-folder = Sent\naction = sign\nformat = smime\n", "policy.conf:8:",
         "need key = ADDRESS"},
        {"action = plain\n", "policy.conf:6:", "needs at least one sent-folder"},
        {"sent-folder = Sent\nrefusal-reply = maybe\n", "policy.conf:8:", "'maybe' is not one of"},
        {"sent-folder = Sent\npassthru-on-failure = perhaps\n", "policy.conf:8:", "passthru"},
        {"sent-folder = Sent\nfolder = Drafts\n", "policy.conf:8:", "unknown key 'folder' in [stored]"},
        {"sent-folder = Sent\nkey = a@b\nkey = c@d\n", "policy.conf:9:", "given twice"},
        {"sent-folder = Sent\nsent-folder = Sent\xff\n", "policy.conf:8:", "not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        std::vector<std::string> errors;
        Parse(std::string(kListener) + "[stored]\n" + c.section, errors);
        ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "no error" : errors.back());
        EXPECT_EQ(errors[0].rfind(c.where, 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
    }
}

std::string Fixture(const std::string& name)
{
    return qelkit::ReadFile((std::filesystem::path(QEL_TEST_DATA_DIR) / name).string());
}

// A stored-message event as the proxy raises it, and the record's answers
// read and released through the public header.
struct StoredEvent {
    explicit StoredEvent(u8 sentItemsFolder)
    {
        event.type = kQELProxyEvent_StoredMessage;
        event.data.storedMessage.sentItemsFolder = sentItemsFolder;
    }
    ~StoredEvent()
    {
        QELProxyStoredMessageEvent& record = event.data.storedMessage;
        std::free(record.refusalText);
        if (record.options != nullptr) {
            QELProxyMailFreeProcessMessageOptions(record.options);
            std::free(record.options);
        }
    }
    const QELProxyStoredMessageEvent& record() const { return event.data.storedMessage; }

    QELProxyEvent event{};
};

class StoredAnswer : public ::testing::Test {
protected:
    void SetUp() override
    {
        qelkit::WriteFile(dir_.File("alice.asc"), Fixture("openpgp/alice.sec.asc"), 0600);
        qelkit::WriteFile(dir_.File("bob.asc"), Fixture("openpgp/bob.pub.asc"), 0600);
        qelkit::WriteFile(dir_.File("alice-smime.pem"),
                          Fixture("smime/alice_rsa.pem") + Fixture("smime/alice_rsa.key"), 0600);
        std::vector<std::string> errors;
        config_ = ParseConfig(dir_.File("policy.conf"), dir_.Path(),
                              std::string(kListener) +
                                  "[keys]\nopenpgp = alice.asc\nopenpgp = bob.asc\n"
                                  "smime-key = alice-smime.pem\n",
                              errors);
        ASSERT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(QELNewKeyDB(qelhosttest::TestSdkContext(), &db_), 0);
        LoadKeyFiles(qelhosttest::TestSdkContext(), db_, config_, nullptr, errors);
        ASSERT_TRUE(errors.empty()) << errors.front();
    }
    void TearDown() override { QELFreeKeyDB(db_); }

    QELError Answer(const StoredPolicy* policy, StoredEvent& stored)
    {
        qelhosttest::LoopbackConnection loop({.stored = policy, .keys = db_});
        return HandleProxyEvent(&stored.event, loop.connection.get());
    }

    qeltest::TempDir dir_;
    HostConfig config_;
    QELKeyDB* db_ = nullptr;
};

TEST_F(StoredAnswer, EachActionAnswersTheEventThroughItsSetter)
{
    struct Case {
        const char* name;
        RuleAction action;
        RuleFormat format;
        const char* key;
        bool passthru;
        bool refused;
        bool encrypts, signs;
    } const cases[] = {
        {"plain", RuleAction::Plain, RuleFormat::OpenPGPMIME, "", false, false, false, false},
        {"plain, passthru", RuleAction::Plain, RuleFormat::OpenPGPMIME, "", true, false, false,
         false},
        {"block", RuleAction::Block, RuleFormat::OpenPGPMIME, "", false, true, false, false},
        {"encrypt", RuleAction::Encrypt, RuleFormat::OpenPGPMIME, "bob@example.com", false,
         false, true, false},
        {"sign", RuleAction::Sign, RuleFormat::OpenPGPMIME, "alice@example.com", true, false,
         false, true},
        {"encrypt+sign", RuleAction::EncryptSign, RuleFormat::OpenPGPMIME, "alice@example.com",
         false, false, true, true},
        {"encrypt, smime", RuleAction::Encrypt, RuleFormat::SMIME, "alice@example.com", false,
         false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredPolicy policy;
        policy.sentFolders = {"Sent"};
        policy.action = c.action;
        policy.format = c.format;
        policy.key = c.key;
        policy.passthruOnFailure = c.passthru;
        policy.refusalText = "Not stored";
        policy.refusalIsNO = true;
        StoredEvent stored(1);
        ASSERT_EQ(Answer(&policy, stored), kQELError_NoErr);
        const QELProxyStoredMessageEvent& record = stored.record();
        EXPECT_EQ(record.passthruOnFailure, c.passthru ? 1 : 0);
        EXPECT_EQ(record.refusalText != nullptr, c.refused);
        if (c.refused) {
            EXPECT_STREQ(record.refusalText, "Not stored");
            EXPECT_EQ(record.refusalIsNO, 1);
        }
        EXPECT_EQ(record.replacement, nullptr);
        const bool processes = c.encrypts || c.signs;
        ASSERT_EQ(record.options != nullptr, processes);
        if (processes) {
            EXPECT_EQ(record.options->action, 1);
            EXPECT_EQ(record.options->encodeFormat, static_cast<u8>(c.format));
            EXPECT_EQ(record.options->encryptKeySet != nullptr, c.encrypts);
            EXPECT_EQ(record.options->signingKey != nullptr, c.signs);
        }
    }
}

// Another folder, or no [stored] section: nothing is set.
TEST_F(StoredAnswer, OtherFoldersAndNoPolicyAreLeftAlone)
{
    StoredPolicy policy;
    policy.sentFolders = {"Sent"};
    policy.action = RuleAction::Block;
    policy.refusalText = "Not stored";
    policy.passthruOnFailure = true;
    for (const StoredPolicy* given : {static_cast<const StoredPolicy*>(&policy),
                                      static_cast<const StoredPolicy*>(nullptr)}) {
        for (const u8 flag : {u8{0}, u8{1}}) {
            if (given != nullptr && flag == 1)
                continue;
            StoredEvent stored(flag);
            EXPECT_EQ(Answer(given, stored), kQELError_NoErr);
            EXPECT_EQ(stored.record().refusalText, nullptr);
            EXPECT_EQ(stored.record().options, nullptr);
            EXPECT_EQ(stored.record().passthruOnFailure, 0);
            EXPECT_EQ(stored.record().handled, 0);
        }
    }
}

// A key that cannot serve the action stops qelhost, naming file and line.
TEST_F(StoredAnswer, CheckRefusesAKeyTheActionCannotUse)
{
    struct Case {
        const char* stored;
        const char* says;
    } const cases[] = {
        {"action = encrypt\nkey = nobody@example.com\n",
         ":16: key: no OpenPGP key in [keys] that can encrypt to nobody@example.com"},
        {"action = sign\nkey = bob@example.com\n",
         ":16: key: no secret OpenPGP key for bob@example.com"},
        {"action = encrypt\nformat = smime\nkey = bob@example.com\n",
         ":17: key: no S/MIME key in [keys] that can encrypt to bob@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string path = dir_.File("check.conf");
        qelkit::WriteFile(path,
                          "[listener console]\nservice = debug\nlisten = " +
                              std::to_string(qelkit::FreePort()) +
                              "\n[keys]\nopenpgp = alice.asc\nopenpgp = bob.asc\n"
                              "smime-key = alice-smime.pem\n\n\n\n\n\n"
                              "[stored]\nsent-folder = Sent\n" +
                              c.stored,
                          0644);
        const auto checked = qeltest::runCommand({qelkit::QelhostBinary(), "--check", path}, {}, 60);
        EXPECT_EQ(checked.status, 1) << checked.output;
        EXPECT_NE(checked.output.find(path + c.says), std::string::npos) << checked.output;
    }
}

TEST_F(StoredAnswer, CheckPrintsTheFoldersAndTheRule)
{
    const std::string path = dir_.File("check.conf");
    qelkit::WriteFile(path,
                      "[listener console]\nservice = debug\nlisten = " +
                          std::to_string(qelkit::FreePort()) +
                          "\n[keys]\nopenpgp = alice.asc\nopenpgp = bob.asc\n"
                          "[stored]\nsent-folder = Sent*\nsent-folder = Éléments envoyés\n"
                          "action = encrypt\nkey = bob@example.com\n",
                      0644);
    const auto checked = qeltest::runCommand({qelkit::QelhostBinary(), "--check", path}, {}, 60);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("stored: sent-folder \"Sent*\" \"Éléments envoyés\"; encrypt, "
                                  "openpgp-mime, key bob@example.com"),
              std::string::npos)
        << checked.output;
}

} // namespace
