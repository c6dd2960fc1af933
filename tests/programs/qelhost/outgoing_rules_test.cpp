// The [outgoing] rules decided per recipient over a real key database: the
// first matching rule, keys found by address and format (revoked, expired
// and sign-only keys never encrypted to), the signer, and each refusal.
#include <gtest/gtest.h>

#include <filesystem>

#include "integration/kit/test_files.h"
#include "qelhost/config_parser.h"
#include "qelhost/key_store.h"
#include "qelhost/outgoing_decision.h"
#include "support/external_tool.h"
#include "support/handler_fixture.h"

namespace {

using namespace qelhost;

std::string Fixture(const std::string& name)
{
    return qelkit::ReadFile((std::filesystem::path(QEL_TEST_DATA_DIR) / name).string());
}

class OutgoingRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Key files as qelhost reads them: secret ones closed to others.
        qelkit::WriteFile(dir_.File("alice.asc"), Fixture("openpgp/alice.sec.asc"), 0600);
        qelkit::WriteFile(dir_.File("bob.asc"), Fixture("openpgp/bob.pub.asc"), 0600);
        qelkit::WriteFile(dir_.File("dave.asc"), Fixture("openpgp/dave.pub.asc"), 0600);
        qelkit::WriteFile(dir_.File("erin.asc"), Fixture("openpgp/erin.pub.asc"), 0600);
        qelkit::WriteFile(dir_.File("frank.asc"), Fixture("openpgp/frank.pub.asc"), 0600);
        qelkit::WriteFile(dir_.File("alice-smime.pem"),
                          Fixture("smime/alice_rsa.pem") + Fixture("smime/alice_rsa.key"), 0600);
        qelkit::WriteFile(dir_.File("bob-smime.pem"), Fixture("smime/bob.pem"), 0600);
        const std::string text = R"([listener mail]
service = smtp
listen = 10025
server = 127.0.0.1:25
tls-server = never

[keys]
openpgp = alice.asc
openpgp = bob.asc
openpgp = dave.asc
openpgp = erin.asc
openpgp = frank.asc
smime-key = alice-smime.pem
smime-cert = bob-smime.pem

[outgoing]
rule = bob@example.com encrypt+sign signer=alice@example.com
rule = Bob.Other@example.org encrypt format=smime
rule = dave@example.com encrypt missing-key=plain
rule = erin@example.com encrypt text=No usable key for erin
rule = frank@example.com encrypt+sign signer=alice@example.com missing-key=permanent
rule = @blocked.example block text=Not to that domain
rule = carol@example.com block
rule = @example.com sign format=smime signer=alice@example.com
rule = bob@example.net encrypt
rule = * plain
)";
        std::vector<std::string> errors;
        config_ = ParseConfig(dir_.File("policy.conf"), dir_.Path(), text, errors);
        ASSERT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(QELNewKeyDB(qelhosttest::TestSdkContext(), &db_), 0);
        LoadKeyFiles(qelhosttest::TestSdkContext(), db_, config_, nullptr, errors);
        ASSERT_TRUE(errors.empty()) << errors.front();
    }
    void TearDown() override { QELFreeKeyDB(db_); }

    static std::string Describe(QELKeyDBObj* key)
    {
        QELKeyID id{};
        char text[128] = {};
        if (key == nullptr || QELGetKeyID(key, &id) != 0 || QELGetKeyIDString(&id, 1, text, sizeof text) != 0)
            return "none";
        return text;
    }

    QELKeyDBObj* Secret(const char* address, bool smime) { return FindSecretKeyFor(db_, address, smime); }
    std::vector<QELKeyDBObj*> Keys(const char* address, bool smime)
    {
        return FindEncryptionKeysFor(db_, address, smime);
    }

    qeltest::TempDir dir_;
    HostConfig config_;
    QELKeyDB* db_ = nullptr;
};

TEST_F(OutgoingRules, FirstMatchingRuleGivesActionFormatKeysAndSigner)
{
    QELKeyDBObj* aliceOpenPGP = Secret("alice@example.com", false);
    QELKeyDBObj* aliceSMIME = Secret("alice@example.com", true);
    ASSERT_NE(aliceOpenPGP, nullptr);
    ASSERT_NE(aliceSMIME, nullptr);
    ASSERT_EQ(Keys("bob@example.com", false).size(), 1u);
    ASSERT_EQ(Keys("bob.other@example.org", true).size(), 1u);
    struct Case {
        const char* address;
        int ruleLine;
        u8 action;
        RuleFormat format;
        std::vector<QELKeyDBObj*> keys;
        QELKeyDBObj* signer;
    } const cases[] = {
        // Addresses compare without regard to case.
        {"BOB@Example.COM", 17, 1, RuleFormat::OpenPGPMIME, Keys("bob@example.com", false), aliceOpenPGP},
        // The certificate's second address, and the S/MIME key kind only.
        {"bob.other@EXAMPLE.org", 18, 1, RuleFormat::SMIME, Keys("bob.other@example.org", true), nullptr},
        // dave's key only signs: no key, and missing-key=plain.
        {"dave@example.com", 19, 3, RuleFormat::OpenPGPMIME, {}, nullptr},
        // The domain rule after the address rules; a signer of S/MIME.
        {"zed@example.com", 24, 1, RuleFormat::SMIME, {}, aliceSMIME},
        // The domain is the whole domain, not a suffix.
        {"zed@sub.example.com", 26, 3, RuleFormat::OpenPGPMIME, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const OutgoingDecision decision = DecideOutgoing(config_.outgoing, db_, c.address);
        ASSERT_NE(decision.rule, nullptr);
        EXPECT_EQ(decision.rule->line, c.ruleLine);
        EXPECT_FALSE(decision.refused);
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.format, c.format);
        EXPECT_EQ(decision.keys, c.keys);
        EXPECT_EQ(decision.signer, c.signer) << Describe(decision.signer);
    }
    // Without rules every recipient is sent plain.
    const OutgoingDecision none = DecideOutgoing({}, db_, "bob@example.com");
    EXPECT_EQ(none.rule, nullptr);
    EXPECT_EQ(none.action, 3);
    EXPECT_FALSE(none.refused);
}

TEST_F(OutgoingRules, RefusalsCarryTheRulesTextAndPermanence)
{
    struct Case {
        const char* address;
        bool permanent;
        const char* text;
    } const cases[] = {
        {"erin@example.com", false, "No usable key for erin"}, // revoked key
        {"frank@example.com", true, ""},                       // expired key
        {"bob@example.net", false, ""},                        // no key at all
        {"x@Blocked.Example", true, "Not to that domain"},
        {"carol@example.com", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const OutgoingDecision decision = DecideOutgoing(config_.outgoing, db_, c.address);
        EXPECT_TRUE(decision.refused);
        EXPECT_EQ(decision.permanent, c.permanent);
        EXPECT_EQ(decision.text, c.text);
    }
}

TEST_F(OutgoingRules, EqualDecisionsShareOneSend)
{
    const auto decide = [&](const char* address) { return DecideOutgoing(config_.outgoing, db_, address); };
    // Plain by rule, by no rule and for want of a key: one send.
    EXPECT_TRUE(decide("x@other.org") == decide("dave@example.com"));
    EXPECT_TRUE(decide("x@other.org") == DecideOutgoing({}, db_, "y@other.org"));
    // Signed alike: one send; encrypted to other keys, or signed apart: two.
    EXPECT_TRUE(decide("a@example.com") == decide("b@example.com"));
    EXPECT_FALSE(decide("bob@example.com") == decide("bob.other@example.org"));
    EXPECT_FALSE(decide("a@example.com") == decide("x@other.org"));
}

} // namespace
