// Whole-file writes and reads for tests.
#include "integration/kit/test_files.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace qelkit {

void WriteFile(const std::string& path, std::string_view text, mode_t mode)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace qelkit
