// The demo script (./dev demo) against this build's qelhost, so that it
// cannot rot: every step passes, each is printed, and it leaves no folder
// behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "integration/kit/kit.h"

namespace {

TEST(DemoInterop, SendsEncryptedAndFetchesDecrypted)
{
    QEL_REQUIRE_PROGRAMS("bash", "dovecot", qeltest::kPython);
    qeltest::TempDir dir; // the script's temporary folder goes here
    ASSERT_FALSE(dir.Path().empty());
    // As root the mail belongs to nobody, who must reach the folder.
    chmod(dir.Path().c_str(), 0755);
    std::string output;
    const int status = qeltest::RunTool(
        "TMPDIR=" + dir.Path() + " timeout 100 bash " + QEL_INTEGRATION_SCRIPTS +
            "/../../tools/demo.sh " + qelkit::QelhostBinary() + " 2>&1",
        "", output);
    EXPECT_EQ(status, 0) << output;
    for (const char* step : {"== 1. ", "accepted for alice@example.com", "== 2. ",
                             "Content-Type: multipart/encrypted", "-----BEGIN PGP MESSAGE-----",
                             "== 3. ", "Alice, the eagle lands at noon.", "* QEL Signed",
                             "== 4. ", "\"RETR 1\" 1 time(s)", "== demo passed"})
        EXPECT_NE(output.find(step), std::string::npos) << step << "\n" << output;
    // The script removed its folder.
    std::string left;
    qeltest::RunTool("ls -A " + dir.Path(), "", left);
    EXPECT_EQ(left, "");
}

} // namespace
