#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "journal/command_line.h"
#include "journal_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A console conversation driven by a script of reads.
struct Script {
    struct Read {
        std::string bytes;
        QELError result = kQELError_NoErr;
    };
    std::vector<Read> reads;
    size_t next = 0;
    std::string written;
    QELError writeResult = kQELError_NoErr;

    static QELError DoRead(QELDBG_Console*, u8* buffer, u32 size, u32* count, void* user)
    {
        auto* script = static_cast<Script*>(user);
        if (script->next == script->reads.size()) {
            *count = 0;
            return kQELError_NoErr;
        }
        Read& read = script->reads[script->next];
        *count = std::min<u32>(size, u32(read.bytes.size()));
        std::copy_n(read.bytes.data(), *count, buffer);
        read.bytes.erase(0, *count);
        if (!read.bytes.empty())
            return kQELError_NoErr; // the rest comes with the next read
        ++script->next;
        return read.result;
    }

    static QELError DoWrite(QELDBG_Console*, const u8* bytes, u32 length, void* user)
    {
        auto* script = static_cast<Script*>(user);
        script->written.append(reinterpret_cast<const char*>(bytes), length);
        return script->writeResult;
    }

    QELError Run() { return bQELDBG_Console(&DoRead, &DoWrite, nullptr, nullptr, this); }
};

struct Seen {
    std::string command;
    std::vector<std::string> arguments;
    void* user = nullptr;
};

QELError Echo(QELDBG_Console* console, void* user, const char* command, u32 count,
              const QELDBG_Argument* arguments)
{
    auto* seen = static_cast<Seen*>(user);
    seen->command = command;
    seen->arguments.clear();
    for (u32 i = 0; i < count; ++i)
        seen->arguments.emplace_back(arguments[i].value, arguments[i].length);
    bQELDBG_PrintToConsole(console, "echoed\r\n", 8);
    return -1; // a command's result is not the console's
}

using Console = JournalTest;

TEST_F(Console, InstalledCommandGetsItsArguments)
{
    Seen seen;
    ASSERT_EQ(bQELDBG_InstallCommand("echo", "<words>", "Echoes.", &seen, &Echo, 0), 0);
    Script script;
    // A line split across reads, CR LF endings, quotes holding blanks and ';'.
    script.reads = {{"ec"}, {"ho one \"two three; x=\\\"y\\\"\"\r\n"}, {"quit\r\n"}};
    EXPECT_EQ(script.Run(), 0);
    EXPECT_EQ(seen.command, "echo");
    EXPECT_EQ(seen.arguments, (std::vector<std::string>{"one", "two three; x=\"y\""}));
    EXPECT_THAT(script.written, HasSubstr("echoed\r\n> "));
    EXPECT_THAT(script.written, HasSubstr("bye\r\n"));
}

TEST_F(Console, HelpTreeStatsAndUnknownCommands)
{
    Seen seen;
    ASSERT_EQ(bQELDBG_InstallCommand("proxyset", "<options>", "Set options.", &seen, &Echo, 0), 0);
    const QELDBG_NodeID node = bQELDBG_NewNode("proxy", 0);
    bQELDBG_SetNode(node, kQELDBG_Tag_Integer, "service", 25, kQELDBG_Tag_Text, "op", "a\x01\"",
                    0);
    Script script;
    script.reads = {{"help\nstats\ntree\ntree " + std::to_string(node) + "\ntree 999999\nfrob\n"}};
    EXPECT_EQ(script.Run(), kQELError_NotConnected); // the peer went away
    EXPECT_THAT(script.written, HasSubstr("proxyset <options> - Set options.\r\n"));
    EXPECT_THAT(script.written, HasSubstr("quit - Ends the console.\r\n"));
    EXPECT_THAT(script.written, HasSubstr("nodes 2 of 20000"));
    EXPECT_THAT(script.written, HasSubstr("proxy #" + std::to_string(node) + " (open)\r\n"));
    EXPECT_THAT(script.written, HasSubstr("    service: 25\r\n"));
    EXPECT_THAT(script.written, HasSubstr("op: \"a\\x01\\\"\""));
    EXPECT_THAT(script.written, HasSubstr("no such node\r\n"));
    EXPECT_THAT(script.written, HasSubstr("unknown command: frob\r\n"));
}

TEST_F(Console, HowAConversationEnds)
{
    struct Case {
        const char* what;
        std::vector<Script::Read> reads;
        QELError writeResult;
        QELError expected;
        bool ranCommand;
    } const cases[] = {
        {"closed at once", {}, 0, kQELError_NotConnected, false},
        {"read error", {{"echo a\n", -11990}}, 0, -11990, false},
        {"console-read code delivers its bytes", {{"echo a\n", kQELError_ConsoleRead}}, 0,
         kQELError_ConsoleRead, true},
        {"write error", {{"echo a\n"}}, -11989, -11989, false},
        {"quit", {{"echo a\nquit\necho b\n"}}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        ASSERT_EQ(bQELDBG_InstallCommand("echo", "", "", &seen, &Echo, 0), 0);
        Script script;
        script.reads = c.reads;
        script.writeResult = c.writeResult;
        EXPECT_EQ(script.Run(), c.expected);
        EXPECT_EQ(!seen.command.empty(), c.ranCommand);
        if (c.ranCommand) {
            EXPECT_EQ(seen.arguments, std::vector<std::string>{"a"}); // never "b" after quit
        }
    }
}

TEST_F(Console, OverlongLineIsDroppedAndTheConsoleGoesOn)
{
    Seen seen;
    ASSERT_EQ(bQELDBG_InstallCommand("echo", "", "", &seen, &Echo, 0), 0);
    Script script;
    script.reads = {{"echo " + std::string(5000, 'x')}, {"\necho ok\nquit\n"}};
    EXPECT_EQ(script.Run(), 0);
    EXPECT_THAT(script.written, HasSubstr("line too long"));
    EXPECT_EQ(seen.arguments, std::vector<std::string>{"ok"});
}

TEST_F(Console, InstallingRefusesBadCommandsAndForgetsAtLastCleanup)
{
    Seen seen;
    EXPECT_EQ(bQELDBG_InstallCommand("help", "", "", &seen, &Echo, 0), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_InstallCommand("", "", "", &seen, &Echo, 0), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_InstallCommand("x", "", "", &seen, nullptr, 0), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_InstallCommand("x", "", "", &seen, &Echo, 1), kQELError_BadParameters);
    EXPECT_EQ(bQELDBG_Console(&Script::DoRead, &Script::DoWrite, &seen, nullptr, &seen),
              kQELError_BadParameters);
    ASSERT_EQ(bQELDBG_InstallCommand("echo", "", "", &seen, &Echo, 0), 0);
    bQELDBG_Cleanup();
    ASSERT_EQ(bQELDBG_Init("test"), 0);
    Script script;
    script.reads = {{"echo a\nquit\n"}};
    EXPECT_EQ(script.Run(), 0);
    EXPECT_THAT(script.written, HasSubstr("unknown command: echo"));
    EXPECT_TRUE(seen.command.empty());
}

TEST(CommandLine, SplitsWordsAndQuotes)
{
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } const cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"a  b\tc", {"a", "b", "c"}},
        {"set \"x y\"", {"set", "x y"}},
        {"\"\"", {""}},
        {"\"a\\\\b\\\"c\\n\"", {"a\\b\"c\\n"}},
        {"\"unterminated here", {"unterminated here"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(journal::SplitCommandLine(c.line), c.words) << c.line;
}

} // namespace
