#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "journal_fixture.h"

namespace {

using ::testing::HasSubstr;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DumpFile : public JournalTest {
protected:
    void SetUp() override
    {
        JournalTest::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "qeljournalXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = dir + "/journal.txt";
    }
    void TearDown() override
    {
        JournalTest::TearDown();
        unlink(path.c_str());
        unlink((dir + "/link").c_str());
        unlink((dir + "/elsewhere").c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
    std::string path;
};

TEST_F(DumpFile, WrittenOnlyToTheAbsolutePathTheHostNamed)
{
    EXPECT_EQ(bQELDBG_FlushSession(session), kQELError_NotAvailable);
    EXPECT_EQ(bQELDBG_ConfigureDebugging(0, "journal.txt"), kQELError_BadParameters);
    ASSERT_EQ(bQELDBG_ConfigureDebugging(0, path.c_str()), 0);
    bQELDBG_SetNode(bQELDBG_NewNode("proxy", 0), kQELDBG_Tag_Integer, "service", 110, 0);
    ASSERT_EQ(bQELDBG_FlushSession(session), 0);
    const std::string text = ReadFile(path);
    EXPECT_THAT(text, HasSubstr("journal \"test\": 2 nodes"));
    EXPECT_THAT(text, HasSubstr("  proxy #"));
    EXPECT_THAT(text, HasSubstr("    service: 110\n"));
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(bQELDBG_FlushSession(reinterpret_cast<QELDBG_Session*>(&info)),
              kQELError_BadParameters);
}

TEST_F(DumpFile, SymbolicLinkIsRefused)
{
    const std::string target = dir + "/elsewhere";
    const std::string link = dir + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(bQELDBG_ConfigureDebugging(0, link.c_str()), 0);
    EXPECT_EQ(bQELDBG_FlushSession(session), kQELError_FileIO);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST_F(DumpFile, TriggerAndLastCleanupWriteTheFile)
{
    ASSERT_EQ(bQELDBG_ConfigureDebugging(0, path.c_str()), 0);
    ASSERT_EQ(bQELDBG_SetTrigger("here"), 0);
    bQELDBG_SetNode(bQELDBG_NewNode("other", 0), kQELDBG_Tag_EndNode, 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    bQELDBG_SetNode(bQELDBG_NewNode("here", 0), kQELDBG_Tag_Text, "label", "x1",
                    kQELDBG_Tag_EndNode, 0);
    EXPECT_THAT(ReadFile(path), HasSubstr("label: \"x1\""));

    bQELDBG_NewNode("late", 0);
    bQELDBG_Cleanup();
    EXPECT_THAT(ReadFile(path), HasSubstr("late #"));
    ASSERT_EQ(bQELDBG_Init("test"), 0); // for TearDown
}

using Sessions = JournalTest;

TEST_F(Sessions, ProcessorsEchoCopyAndCollect)
{
    QELDBG_Session* echo = bQELDBG_NewSession("echo");
    QELDBG_Session* finished = bQELDBG_NewSession("finished");
    ASSERT_NE(echo, nullptr);
    ASSERT_NE(finished, nullptr);
    EXPECT_STREQ(bQELDBG_GetSessionName(echo), "echo");
    ASSERT_EQ(bQELDBG_InsertProcessor(session, bQELDBG_NewProcessor_EchoOpsToSession(echo)), 0);
    ASSERT_EQ(bQELDBG_InsertProcessor(
                  session, bQELDBG_NewProcessor_CopyFinishedNodesToSession(finished)),
              0);
    std::vector<i64> levels;
    struct Collect {
        static void Value(const QELDBG_Op* op, void* user)
        {
            static_cast<std::vector<i64>*>(user)->push_back(op->number);
        }
    };
    QELDBG_Processor* values = bQELDBG_NewProcessor_ValueCoallator("lvl", &Collect::Value, &levels);
    ASSERT_EQ(bQELDBG_InsertProcessor(session, values), 0);

    const QELDBG_NodeID top = bQELDBG_NewNode("proxy", 0);
    const QELDBG_NodeID child = bQELDBG_NewNode("log", top);
    bQELDBG_SetNode(child, kQELDBG_Tag_Integer, "lvl", 3, kQELDBG_Tag_Integer, "other", 9,
                    kQELDBG_Tag_EndNode, 0);
    EXPECT_EQ(levels, std::vector<i64>{3});

    // The echo session holds the node already; the finished one only at its end.
    std::vector<RecordedOp> echoed;
    ASSERT_EQ(bQELDBG_InsertProcessor(echo, bQELDBG_InitProcessor(&JournalTest::Record, this)), 0);
    const size_t before = ops.size();
    bQELDBG_SetNode(top, kQELDBG_Tag_EndNode, 0);
    EXPECT_EQ(ops.size(), before + 2); // recorded once from each session
    EXPECT_EQ(bQELDBG_DeleteProcessor(session, values), 0);
    EXPECT_EQ(bQELDBG_DeleteProcessor(session, values), kQELError_BadParameters);

    // Both sessions now hold the finished tree under their own roots.
    std::string echoText;
    std::string finishedText;
    struct Text {
        static void Append(const char* text, u32 length, void* user)
        {
            static_cast<std::string*>(user)->append(text, length);
        }
    };
    ASSERT_EQ(bQELDBG_InsertProcessor(echo,
                                      bQELDBG_NewProcessor_TextCoallate(&Text::Append, &echoText)),
              0);
    QELDBG_Op end{};
    end.kind = kQELDBG_Op_EndNode;
    end.node = top;
    ASSERT_EQ(bQELDBG_Op(echo, &end), 0);
    EXPECT_THAT(echoText, HasSubstr("log #" + std::to_string(child)));
    EXPECT_THAT(echoText, HasSubstr("lvl: 3"));

    ASSERT_EQ(bQELDBG_InsertProcessor(
                  finished, bQELDBG_NewProcessor_TextCoallate(&Text::Append, &finishedText)),
              0);
    ASSERT_EQ(bQELDBG_Op(finished, &end), 0);
    EXPECT_THAT(finishedText, HasSubstr("other: 9"));

    EXPECT_EQ(bQELDBG_EndSession(echo), 0);
    EXPECT_EQ(bQELDBG_EndSession(echo), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_EndSession(session), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_GetRootNode(echo), 0u);
    // The echo processor outlives its target harmlessly.
    bQELDBG_SetNode(bQELDBG_NewNode("after", 0), kQELDBG_Tag_EndNode, 0);
    EXPECT_EQ(bQELDBG_DeleteProcessors(session), 0);
}

TEST_F(Sessions, OpRefusesBadRecordsAndUnsupportedKindsAreNull)
{
    QELDBG_Op op{};
    EXPECT_EQ(bQELDBG_Op(session, nullptr), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_Op(session, &op), kQELError_BadParameters);
    op.node = 5;
    op.kind = 9;
    EXPECT_EQ(bQELDBG_Op(session, &op), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_NewProcessor_TextToMulch(session), nullptr);
    EXPECT_EQ(bQELDBG_NewProcessor_MulchCache(10), nullptr);
    EXPECT_EQ(bQELDBG_InitProcessor(nullptr, nullptr), nullptr);
    EXPECT_EQ(bQELDBG_InsertProcessor(session, nullptr), kQELError_BadParameters);
    EXPECT_NE(bQELDBG_Capabilities() & kQELDBG_Capability_Console, 0u);
    const QELDBG_NodeID next = bQELDBG_NextNodeID();
    EXPECT_EQ(bQELDBG_NewNode("x", 0), next);
}

// A processor is owned by the library until one session takes it: it goes
// into one session once, and one that no session took is freed by the host
// (or by the last cleanup). Under ASan a double free or a leak shows here.
TEST_F(Sessions, ProcessorsAreInsertedOnceAndFreedWhenNoSessionTookThem)
{
    QELDBG_Session* other = bQELDBG_NewSession("other");
    ASSERT_NE(other, nullptr);
    QELDBG_Processor* inserted = bQELDBG_InitProcessor(&JournalTest::Record, this);
    ASSERT_EQ(bQELDBG_InsertProcessor(other, inserted), 0);
    EXPECT_EQ(bQELDBG_InsertProcessor(other, inserted), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_InsertProcessor(session, inserted), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_FreeProcessor(inserted), kQELError_BadParameters); // its session owns it

    // An insertion that fails leaves the processor to the host.
    QELDBG_Processor* refused = bQELDBG_InitProcessor(&JournalTest::Record, this);
    EXPECT_EQ(bQELDBG_InsertProcessor(reinterpret_cast<QELDBG_Session*>(&refused), refused),
              kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_FreeProcessor(refused), 0);
    EXPECT_EQ(bQELDBG_FreeProcessor(refused), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_FreeProcessor(nullptr), kQELError_BadParameters);

    // Deleted from its session, a processor is gone: it cannot come back.
    ASSERT_EQ(bQELDBG_DeleteProcessor(other, inserted), 0);
    EXPECT_EQ(bQELDBG_InsertProcessor(session, inserted), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_EndSession(other), 0);

    // One the host never inserted nor freed goes with the last cleanup.
    EXPECT_NE(bQELDBG_NewProcessor_EchoOpsToSession(session), nullptr);
}

} // namespace
