// The permission rules for the files qelhost reads, and secrets read into
// secure memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include "QELsdk.h"
#include "integration/kit/test_files.h"
#include "platform/support/helper_processes.h"
#include "qelhost/file_access.h"
#include "qelhost/secure_buffer.h"

namespace {

using namespace qelhost;
using qelkit::WriteFile;

struct ModeCase {
    const char* name;
    mode_t mode;
    FileSecrecy secrecy;
    const char* refusal; // null: accepted
};

class FileRules : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FileRules, ModeDecides)
{
    const ModeCase& c = GetParam();
    qeltest::TempFolder folder;
    const std::string path = folder.file("file");
    WriteFile(path, "x\n", c.mode);
    std::string error;
    const bool opened = OpenChecked(path, c.secrecy, error).has_value();
    if (c.refusal == nullptr) {
        EXPECT_TRUE(opened) << error;
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(std::string(c.refusal) + " " + path), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileRules,
    ::testing::Values(ModeCase{"Config0644", 0644, FileSecrecy::Ordinary, nullptr},
                      ModeCase{"Config0664", 0664, FileSecrecy::Ordinary, nullptr},
                      ModeCase{"ConfigWritableByOthers", 0646, FileSecrecy::Ordinary, "chmod o-w"},
                      ModeCase{"Secret0600", 0600, FileSecrecy::Secret, nullptr},
                      ModeCase{"Secret0400", 0400, FileSecrecy::Secret, nullptr},
                      ModeCase{"SecretReadableByGroup", 0640, FileSecrecy::Secret, "chmod 600"},
                      ModeCase{"SecretWritableByGroup", 0620, FileSecrecy::Secret, "chmod 600"},
                      ModeCase{"SecretReadableByOthers", 0604, FileSecrecy::Secret, "chmod 600"},
                      ModeCase{"SecretWritableByOthers", 0602, FileSecrecy::Secret, "chmod o-w"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(FileRulesOwner, FileOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    qeltest::TempFolder folder;
    const std::string path = folder.file("policy.conf");
    WriteFile(path, "x\n", 0644);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(OpenChecked(path, FileSecrecy::Ordinary, error).has_value());
    EXPECT_NE(error.find("owned by uid 65534"), std::string::npos) << error;
    EXPECT_NE(error.find("run chown 0 " + path), std::string::npos) << error;
}

TEST(FileRulesOwner, DirectoryAndMissingFileAreRefused)
{
    qeltest::TempFolder folder;
    std::string error;
    EXPECT_FALSE(OpenChecked(folder.path(), FileSecrecy::Ordinary, error).has_value());
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(OpenChecked(folder.file("none"), FileSecrecy::Ordinary, error).has_value());
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

struct SecretCase {
    const char* name;
    std::string_view content;
    std::string_view kept;
};

class SecretFiles : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretFiles, ReadIntoSecureMemoryWithoutOneTrailingNewline)
{
    const SecretCase& c = GetParam();
    qeltest::TempFolder folder;
    const std::string path = folder.file("secret");
    WriteFile(path, c.content, 0600);
    std::string error;
    auto file = OpenChecked(path, FileSecrecy::Secret, error);
    ASSERT_TRUE(file) << error;
    auto secret = ReadSecretFile(*file, 1024, true, error);
    ASSERT_TRUE(secret) << error;
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(secret->data()), secret->size()),
              c.kept);
    EXPECT_EQ(QELIsSecureData(secret->data()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecretFiles,
    ::testing::Values(SecretCase{"NoNewline", "pass word", "pass word"},
                      SecretCase{"OneNewline", "pass word\n", "pass word"},
                      SecretCase{"CarriageReturnNewline", "pass\r\n", "pass"},
                      SecretCase{"OnlyOneOfTwo", "pass\n\n", "pass\n"},
                      SecretCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<SecretCase>& info) { return info.param.name; });

TEST(SecretFilesSize, LargerThanTheLimitIsRefused)
{
    qeltest::TempFolder folder;
    const std::string path = folder.file("secret");
    WriteFile(path, std::string(2000, 'x'), 0600);
    std::string error;
    auto file = OpenChecked(path, FileSecrecy::Secret, error);
    ASSERT_TRUE(file) << error;
    EXPECT_FALSE(ReadSecretFile(*file, 1024, true, error));
    EXPECT_NE(error.find("larger than 1024 bytes"), std::string::npos) << error;
}

} // namespace
