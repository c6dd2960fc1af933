// Finding and running external programs for tests; see external_tool.h.
#include "support/external_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qeltest {

namespace {

bool sWriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

int sRun(const std::string& command, const std::string& input, std::string& output,
         const TempDir& dir)
{
    output.clear();
    const std::string inputPath = dir.File("input");
    if (dir.Path().empty() || !sWriteFile(inputPath, input))
        return -1;
    FILE* pipe = popen((command + " < '" + inputPath + "'").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool sEndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A test needs the "interop" label: its suite ends in "Interop", or its
// program is built from an *_interop folder.
std::string sMisplaced()
{
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    const ::testing::TestSuite* suite = unit->current_test_suite();
    if (suite == nullptr || sEndsWith(suite->name(), "Interop"))
        return {};
    const ::testing::TestInfo* test = unit->current_test_info();
    const std::string_view file = test != nullptr ? test->file() : "";
    if (file.find("_interop/") != std::string_view::npos)
        return {};
    return std::string("suite ") + suite->name() +
           " runs external programs: its name must end in \"Interop\" so that ctest labels it interop";
}

} // namespace

bool HaveProgram(std::string_view program)
{
    if (program.empty())
        return false;
    const std::string name(program);
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    while (!dirs.empty()) {
        const size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
            return true;
    }
    return false;
}

bool ToolsRequired()
{
    const char* value = std::getenv("QEL_REQUIRE_TOOLS");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

ProgramCheck CheckPrograms(std::initializer_list<std::string_view> programs)
{
    ProgramCheck check;
    check.misplaced = sMisplaced();
    check.required = ToolsRequired();
    for (std::string_view program : programs) {
        if (HaveProgram(program))
            continue;
        if (!check.missing.empty())
            check.missing += ", ";
        check.missing += program;
    }
    return check;
}

int RunTool(const std::string& command, const std::string& input, std::string& output)
{
    TempDir dir;
    return sRun(command, input, output, dir);
}

int RunPython(const std::string& program, const std::string& input, std::string& output)
{
    TempDir dir;
    const std::string programPath = dir.File("program.py");
    if (dir.Path().empty() || !sWriteFile(programPath, program))
        return -1;
    return sRun(std::string(kPython) + " '" + programPath + "'", input, output, dir);
}

TempDir::TempDir()
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        return;
    std::string pattern = (base / "qt.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

TempDir::~TempDir()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace qeltest
