// The README's first configuration, as written: its shell steps make the key
// with gpg in a fresh folder standing for the clone's top, its policy file
// goes where the README says, and its check command must pass. Each step is
// an indented block after a "<!-- quick-start: ... -->" line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/kit/qelhost_runner.h"
#include "integration/kit/test_files.h"
#include "platform/support/helper_processes.h"
#include "platform/support/run_command.h"
#include "platform/support/test_tools.h"

namespace {

using namespace qelkit;

std::string ReadReadme()
{
    std::ifstream in(QEL_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The indented block after "<!-- quick-start: NAME -->", without its indent;
// empty when there is none.
std::string QuickStartBlock(const std::string& readme, const std::string& name)
{
    std::istringstream lines(readme);
    std::string line;
    while (std::getline(lines, line) && line != "<!-- quick-start: " + name + " -->") {
    }
    std::string block;
    while (std::getline(lines, line) && (line.empty() || line.starts_with("    ")))
        block += (line.empty() ? "" : line.substr(4)) + "\n";
    return block;
}

TEST(ReadmeQuickStart, ItsKeyAndPolicyFilePassTheCheck)
{
    QEL_NEED_TOOL("gpg");
    QEL_NEED_TOOL("gpgconf");
    const std::string readme = ReadReadme();
    const std::string shell = QuickStartBlock(readme, "shell");
    const std::string policy = QuickStartBlock(readme, "first/qelhost.conf");
    const std::string check = QuickStartBlock(readme, "check");
    ASSERT_NE(shell.find("gpg "), std::string::npos) << "no quick-start shell block";
    ASSERT_NE(policy.find("[outgoing]"), std::string::npos) << "no quick-start policy file";
    ASSERT_NE(check.find("--check first/qelhost.conf"), std::string::npos) << check;

    qeltest::TempFolder top;
    const std::string cd = "cd " + qeltest::shellQuoted(top.path()) + "\n";
    const auto made = qeltest::runCommand({"bash", "-euc", cd + shell}, {}, 120);
    qeltest::runCommand({"gpgconf", "--homedir", top.file("first/gnupg"), "--kill", "gpg-agent"});
    ASSERT_EQ(made.status, 0) << shell << made.output;

    WriteFile(top.file("first/qelhost.conf"), policy, 0644);
    // The check command names the default tree's qelhost; here it is this
    // tree's.
    std::filesystem::create_directories(top.file("build/default/programs/qelhost"));
    std::filesystem::create_symlink(QelhostBinary(),
                                    top.file("build/default/programs/qelhost/qelhost"));
    const auto checked = qeltest::runCommand({"bash", "-euc", cd + check}, {}, 60);
    EXPECT_EQ(checked.status, 0) << checked.output;
    for (const char* expected :
         {"listener smtp: SMTP on 127.0.0.1:10025", "listener pop3: POP3 on 127.0.0.1:10110",
          "keys: 1 OpenPGP (1 with secret key)", "outgoing rules: 1"})
        EXPECT_NE(checked.output.find(expected), std::string::npos) << expected << "\n"
                                                                    << checked.output;
}

} // namespace
