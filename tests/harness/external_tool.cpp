#include "harness/external_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qeltest {

namespace {

// A private directory for the tool's input, removed again afterwards.
class TempDir {
public:
    TempDir()
    {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            return;
        std::string pattern = (base / "qeltool.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            fPath = pattern;
    }
    ~TempDir()
    {
        if (fPath.empty())
            return;
        for (const char* name : {"/input", "/program.py"})
            unlink((fPath + name).c_str());
        rmdir(fPath.c_str());
    }
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

bool sWriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

int sRun(const std::string& command, const std::string& input, std::string& output,
         TempDir& dir)
{
    output.clear();
    const std::string inputPath = dir.Path() + "/input";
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

} // namespace

bool HaveProgram(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

int RunTool(const std::string& command, const std::string& input, std::string& output)
{
    TempDir dir;
    return sRun(command, input, output, dir);
}

int RunPython(const std::string& program, const std::string& input, std::string& output)
{
    TempDir dir;
    const std::string programPath = dir.Path() + "/program.py";
    if (dir.Path().empty() || !sWriteFile(programPath, program))
        return -1;
    // Debian's own interpreter, whose modules the tests rely on.
    return sRun("/usr/bin/python3 '" + programPath + "'", input, output, dir);
}

} // namespace qeltest
