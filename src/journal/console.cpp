#include "journal/console.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "journal/command_line.h"
#include "journal/session.h"
#include "journal/text_render.h"

struct QELDBG_Console {
    QELDBG_ConsoleReadProc readProc;
    QELDBG_ConsoleWriteProc writeProc;
    void* user;
    QELError writeError = kQELError_NoErr;
    bool quit = false;
};

namespace journal {

namespace {

constexpr u32 kReadChunk = 1024;
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxTreeLines = 2000;

struct Command {
    std::string argumentDescription;
    std::string help;
    void* user = nullptr;
    QELDBG_CommandProc handler = nullptr;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Command> commands;
};

Registry& Commands()
{
    static Registry registry;
    return registry;
}

const char* const kBuiltIns[][2] = {
    {"help", "Lists the commands."},
    {"quit", "Ends the console."},
    {"tree", "[node] Shows the journal (from a node)."},
    {"stats", "Shows the journal's size."},
    {"dump", "Writes the journal to its file."},
    {"clear", "Empties the journal."},
};

bool IsBuiltIn(std::string_view name)
{
    for (const auto& builtIn : kBuiltIns)
        if (name == builtIn[0] || name == "exit")
            return true;
    return false;
}

void Print(QELDBG_Console& console, std::string_view text)
{
    PrintToConsole(&console, text.data(), static_cast<u32>(text.size()));
}

// Journal text uses LF; the console speaks CR LF.
void PrintLines(QELDBG_Console& console, std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    Print(console, out);
}

void Help(QELDBG_Console& console)
{
    std::string text;
    for (const auto& builtIn : kBuiltIns)
        text.append(builtIn[0]).append(" - ").append(builtIn[1]).append("\r\n");
    std::lock_guard lock(Commands().mutex);
    for (const auto& [name, command] : Commands().commands)
        text.append(name).append(" ").append(command.argumentDescription).append(" - ")
            .append(command.help).append("\r\n");
    Print(console, text);
}

void Tree(QELDBG_Console& console, const std::vector<std::string>& words)
{
    SessionRef session = DefaultSession();
    if (session == nullptr)
        return Print(console, "no journal\r\n");
    std::string text;
    {
        // The console's write may block: render under the lock, print after.
        std::lock_guard lock(session->mutex);
        QELDBG_NodeID from = session->store.Root();
        if (words.size() > 1)
            from = std::strtoull(words[1].c_str(), nullptr, 10);
        if (session->store.Find(from) != nullptr)
            text = RenderSubtree(session->store, from, kMaxTreeLines);
    }
    if (text.empty())
        return Print(console, "no such node\r\n");
    PrintLines(console, text);
}

void Stats(QELDBG_Console& console)
{
    SessionRef session = DefaultSession();
    if (session == nullptr)
        return Print(console, "no journal\r\n");
    std::string text;
    {
        std::lock_guard lock(session->mutex);
        const NodeStore& store = session->store;
        text = "nodes " + std::to_string(store.Count()) + " of " +
               std::to_string(store.MaxNodes()) + ", evicted " + std::to_string(store.Evicted()) +
               ", refused " + std::to_string(store.Refused()) + "\r\n";
    }
    Print(console, text);
}

void Dump(QELDBG_Console& console)
{
    SessionRef session = DefaultSession();
    const QELError err = session == nullptr ? kQELError_NotAvailable : WriteJournalFile(*session);
    if (err == kQELError_NoErr)
        Print(console, "journal written\r\n");
    else if (err == kQELError_NotAvailable)
        Print(console, "no journal file is named\r\n");
    else
        Print(console, "the journal file could not be written\r\n");
}

void Clear(QELDBG_Console& console)
{
    if (SessionRef session = DefaultSession()) {
        std::lock_guard lock(session->mutex);
        session->store.Clear();
    }
    Print(console, "journal cleared\r\n");
}

bool RunInstalled(QELDBG_Console& console, const std::vector<std::string>& words)
{
    Command command;
    {
        std::lock_guard lock(Commands().mutex);
        auto found = Commands().commands.find(words[0]);
        if (found == Commands().commands.end())
            return false;
        command = found->second;
    }
    std::vector<QELDBG_Argument> arguments;
    for (size_t i = 1; i < words.size(); ++i)
        arguments.push_back({words[i].c_str(), static_cast<u32>(words[i].size())});
    command.handler(&console, command.user, words[0].c_str(), static_cast<u32>(arguments.size()),
                    arguments.data());
    return true;
}

void RunLine(QELDBG_Console& console, std::string_view line)
{
    const std::vector<std::string> words = SplitCommandLine(line);
    if (words.empty())
        return;
    const std::string& name = words[0];
    if (name == "help")
        Help(console);
    else if (name == "quit" || name == "exit")
        console.quit = true;
    else if (name == "tree")
        Tree(console, words);
    else if (name == "stats")
        Stats(console);
    else if (name == "dump")
        Dump(console);
    else if (name == "clear")
        Clear(console);
    else if (!RunInstalled(console, words))
        Print(console, "unknown command: " + name + "\r\n");
}

// Runs every complete line of `pending` and keeps the rest.
void RunLines(QELDBG_Console& console, std::string& pending)
{
    size_t start = 0;
    for (size_t end; !console.quit && (end = pending.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string_view line(pending.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        RunLine(console, line);
        if (!console.quit)
            Print(console, "> ");
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLine) {
        pending.clear();
        Print(console, "line too long\r\n> ");
    }
}

} // namespace

QELError RunConsole(QELDBG_ConsoleReadProc readProc, QELDBG_ConsoleWriteProc writeProc,
                    void* user)
{
    if (readProc == nullptr || writeProc == nullptr)
        return kQELError_BadParameters;
    QELDBG_Console console{readProc, writeProc, user};
    Print(console, "debug journal console; \"help\" lists the commands\r\n> ");
    std::string pending;
    u8 chunk[kReadChunk];
    while (console.writeError == kQELError_NoErr && !console.quit) {
        u32 count = 0;
        const QELError err = ReadFromConsole(&console, chunk, sizeof chunk, &count);
        if (err != kQELError_NoErr && err != kQELError_ConsoleRead)
            return err;
        if (count == 0)
            return err != kQELError_NoErr ? err : kQELError_NotConnected;
        pending.append(reinterpret_cast<const char*>(chunk), count);
        RunLines(console, pending);
        if (err != kQELError_NoErr)
            return err; // the bytes that came with it were used
    }
    if (console.quit && console.writeError == kQELError_NoErr)
        Print(console, "bye\r\n");
    return console.writeError;
}

QELError PrintToConsole(QELDBG_Console* console, const char* text, u32 length)
{
    if (console == nullptr || (text == nullptr && length != 0))
        return kQELError_BadParameters;
    if (console->writeError != kQELError_NoErr)
        return console->writeError;
    if (length == 0)
        return kQELError_NoErr;
    console->writeError =
        console->writeProc(console, reinterpret_cast<const u8*>(text), length, console->user);
    return console->writeError;
}

QELError ReadFromConsole(QELDBG_Console* console, u8* buffer, u32 size, u32* count)
{
    if (console == nullptr || buffer == nullptr || count == nullptr || size == 0)
        return kQELError_BadParameters;
    *count = 0;
    const QELError err = console->readProc(console, buffer, size, count, console->user);
    if (*count > size)
        *count = size; // never trust a handler to stay inside the buffer it was lent
    return err;
}

QELError InstallCommand(const char* name, const char* argumentDescription, const char* help,
                        void* user, QELDBG_CommandProc handler)
{
    if (name == nullptr || name[0] == '\0' || handler == nullptr || IsBuiltIn(name))
        return kQELError_BadParameters;
    Command command{argumentDescription != nullptr ? argumentDescription : "",
                    help != nullptr ? help : "", user, handler};
    std::lock_guard lock(Commands().mutex);
    Commands().commands[name] = std::move(command);
    return kQELError_NoErr;
}

void ForgetCommands()
{
    std::lock_guard lock(Commands().mutex);
    Commands().commands.clear();
}

} // namespace journal
