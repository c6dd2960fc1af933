// Command objects, their factory and names, the release helpers the
// command handlers share, and the tags of the proxy's own commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "QELsdk.h"
#include "imap/frame/exception.h"
#include "imap/session/command_release.h"
#include "imap/session/imap_command.h"
#include "imap/session/session_fixture.h"
#include "imap/session/tag_generator.h"
#include "mailproxy/common/auth_data.h"

using namespace QELProxy;

namespace {

TEST(IMAPCommandNames, NamesOfTypes)
{
    struct Case {
        u32 type;
        const char* name;
    } const cases[] = {
        {0, "invalid"},     {1, "unknown"},   {2, "unknown"},       {3, "UID"},
        {4, "FETCH"},       {16, "LOGIN"},    {28, "OVID"},         {29, "IDLE"},
        {30, "unknown"},    {49, "unknown"},  {50, "UID_FETCH"},    {51, "UID_STORE"},
        {52, "UID_SEARCH"}, {53, "UID_COPY"}, {54, "unknown"},      {0xFFFFFFFF, "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(IMAPCommand::GetNameForType(static_cast<EIMAPCommandType>(c.type)), c.name)
            << c.type;
    }
}

// The factory as the session stage has it: the FETCH stage's maker is
// taken out for these tests, so the placeholder stands for FETCH.
class IMAPCommandFactoryTest : public IMAPSessionTest {
protected:
    void SetUp() override
    {
        IMAPSessionTest::SetUp();
        installed = SetFetchCommandMaker(nullptr);
    }
    void TearDown() override
    {
        SetFetchCommandMaker(installed);
        IMAPSessionTest::TearDown();
    }
    FetchCommandMaker installed = nullptr;
};

TEST_F(IMAPCommandFactoryTest, ClassAndUIDFlagByType)
{
    enum Kind { Relayed, Idle, Fetch };
    struct Case {
        u32 type;
        Kind kind;
        bool uid;
    } const cases[] = {
        {0, Relayed, false}, {3, Relayed, false}, {4, Fetch, false},
        {29, Idle, false},   {50, Fetch, true},   {53, Relayed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<IMAPCommand> command(IMAPCommand::NewIMAPCommand(
            session(), static_cast<EIMAPCommandType>(c.type), "t7"));
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->tag, "t7");
        EXPECT_EQ(command->type, c.type);
        EXPECT_TRUE(command->Synchronized());
        EXPECT_EQ(dynamic_cast<OldSchoolIMAPCommand*>(command.get()) != nullptr, c.kind == Relayed);
        EXPECT_EQ(dynamic_cast<IMAPIdleCommand*>(command.get()) != nullptr, c.kind == Idle);
        auto* fetch = dynamic_cast<IMAPFetchPlaceholderCommand*>(command.get());
        ASSERT_EQ(fetch != nullptr, c.kind == Fetch);
        if (fetch != nullptr) {
            EXPECT_EQ(fetch->uid, c.uid);
        }
    }
}

TEST_F(IMAPCommandFactoryTest, FetchPlaceholderFailsInProcessingAfterDroppingItsLine)
{
    host.ClientSends(" 1:* (FLAGS)\r\nnext");
    std::unique_ptr<IMAPCommand> fetch(
        IMAPCommand::NewIMAPCommand(session(), kIMAPCommand_FETCH, "f"));
    try {
        fetch->Run(session());
        ADD_FAILURE() << "the placeholder ran";
    } catch (const QELException& e) {
        EXPECT_EQ(e.code(), kQELError_NotAvailable);
    }
    EXPECT_EQ(mail().clientData->cursor, std::strlen(" 1:* (FLAGS)\r\n"));
    EXPECT_EQ(host.ClientReceived(), "");
}

TEST(IMAPTagGenerator, GeneratedTags)
{
    IMAPTagGenerator tags;
    EXPECT_EQ(tags.Generate(), "QEL_0_00001");
    for (int i = 2; i < 100000; ++i)
        tags.Generate();
    EXPECT_EQ(tags.Generate(), "QEL_0_100000");
    tags.counter = 4294967294u;
    EXPECT_EQ(tags.Generate(), "QEL_0_4294967295");
    EXPECT_EQ(tags.Generate(), "QEL_0_00000");
    tags.id = 7;
    EXPECT_EQ(tags.Generate(), "QEL_7_00001");
}

TEST(IMAPTagGenerator, ParsedTags)
{
    struct Case {
        const char* tag;
        bool ours;
        unsigned id;
    } const cases[] = {
        {"QEL_12_00003", true, 12},   {"QEL_7_00012", true, 7},
        {"QEL_0_00001", true, 0},     {"QEL_2147483646_1", true, 2147483646},
        {"QEL_2147483647_1", false, 0}, {"QEL_99999999999999999999_1", false, 0},
        {"qel_1_00001", false, 0},    {"QEL1_00001", false, 0},
        {"QEL", false, 0},            {"a1", false, 0},
    };
    for (const Case& c : cases) {
        unsigned id = 99;
        EXPECT_EQ(IMAPTagGenerator::ParseTag(c.tag, id), c.ours) << c.tag;
        EXPECT_EQ(id, c.id) << c.tag;
    }
}

class IMAPReleaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr); }
    void TearDown() override
    {
        while (QELProxyLibCleanup() == kQELError_NoErr) {
        }
    }
    // A LOGIN pair as the LOGIN command captures it.
    static QELProxyIMAP4AuthenticationData LoginPair()
    {
        QELProxyIMAP4AuthenticationData data{};
        const char user[] = "alice";
        const char password[] = "s3cret-Pw";
        EXPECT_EQ(QELProxyMailAuthCopy(reinterpret_cast<const u8*>(user), 5, &data.login.username,
                                       &data.login.usernameLength),
                  kQELError_NoErr);
        EXPECT_EQ(QELProxyMailAuthCopy(reinterpret_cast<const u8*>(password), 9,
                                       &data.login.password, &data.login.passwordLength),
                  kQELError_NoErr);
        return data;
    }
};

TEST_F(IMAPReleaseTest, LoginPairLivesInSecureMemoryAndIsFreedWithBothPointersNulled)
{
    QELProxyIMAP4AuthenticationData data = LoginPair();
    EXPECT_TRUE(QELIsSecureData(data.login.username));
    EXPECT_TRUE(QELIsSecureData(data.login.password));
    sFreeAuthenticationData(kIMAPLoginMechanism, data);
    EXPECT_EQ(data.login.username, nullptr);
    EXPECT_EQ(data.login.password, nullptr);
    EXPECT_EQ(data.login.usernameLength, 0u);
    EXPECT_EQ(data.login.passwordLength, 0u);
}

TEST_F(IMAPReleaseTest, MechanismZeroFreesNothing)
{
    QELProxyIMAP4AuthenticationData empty{};
    sFreeAuthenticationData(0, empty);
    EXPECT_EQ(empty.login.username, nullptr);

    QELProxyIMAP4AuthenticationData data = LoginPair();
    u8* const user = data.login.username;
    sFreeAuthenticationData(0, data);
    EXPECT_EQ(data.login.username, user);
    EXPECT_EQ(data.login.usernameLength, 5u);
    sFreeAuthenticationData(kIMAPLoginMechanism, data);
}

TEST_F(IMAPReleaseTest, SASLDataIsFreedByItsMechanism)
{
    QELProxyIMAP4AuthenticationData data{};
    const char plain[] = "AGFsaWNlAHMzY3JldC1Qdw=="; // "\0alice\0s3cret-Pw"
    ASSERT_EQ(QELProxyMailSetAuthPlainAuthenticationData(&data, reinterpret_cast<const u8*>(plain),
                                                         sizeof plain - 1),
              kQELError_NoErr);
    ASSERT_NE(data.plain.password, nullptr);
    sFreeAuthenticationData(kQELProxyAuthMechanism_PLAIN, data);
    EXPECT_EQ(data.plain.password, nullptr);
    EXPECT_EQ(data.plain.authenticateID, nullptr);
}

TEST_F(IMAPReleaseTest, OptionsDeleterIgnoresNullAndFreesARecord)
{
    AutoQELProxyMailProcessMessageOptionsDeleter deleter;
    deleter(nullptr);
    auto* options = static_cast<QELProxyMailProcessMessageOptions*>(
        std::calloc(1, sizeof(QELProxyMailProcessMessageOptions)));
    ASSERT_NE(options, nullptr);
    QELProxyMailInitProcessMessageOptions(options);
    options->footer = static_cast<u8*>(std::malloc(8));
    std::memcpy(options->footer, "footer", 7);
    options->footerSize = 6;
    // Under LeakSanitizer a record or footer left behind fails the run.
    std::unique_ptr<QELProxyMailProcessMessageOptions, AutoQELProxyMailProcessMessageOptionsDeleter>
        held(options);
}

} // namespace
