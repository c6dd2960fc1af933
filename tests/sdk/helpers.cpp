#include "sdk/helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sdktest {

Bytes FromHex(std::string_view hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<u8>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::string ToHex(const void* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    const auto* bytes = static_cast<const u8*>(data);
    for (size_t i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

Bytes FromText(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

ScopedContext::ScopedContext()
{
    EXPECT_EQ(QELNewContext(kQELAPIVersion, &context_), kQELError_NoErr);
}

ScopedContext::~ScopedContext()
{
    QELFreeContext(context_);
}

std::optional<Bytes> RunOpenSSL(const std::string& arguments, const Bytes& input)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sdkXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return std::nullopt;
    const std::filesystem::path dir = pattern;
    const auto in = dir / "in";
    const auto out = dir / "out";
    std::optional<Bytes> result;
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    const std::string command = "openssl " + arguments + " -out '" + out.string() + "' < '" +
                                in.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) == 0) {
        std::ifstream file(out, std::ios::binary);
        result = Bytes(std::istreambuf_iterator<char>(file), {});
    }
    std::filesystem::remove_all(dir);
    return result;
}

}  // namespace sdktest
