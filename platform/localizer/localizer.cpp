// Reading a strings file and looking texts up in it.
#include "platform/localizer/localizer.h"

#include <climits>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace platform {
namespace {

class StringsParser {
public:
    explicit StringsParser(std::string text) : text_(std::move(text)) {}

    // Every pair, or none when the text is malformed.
    std::optional<std::map<std::string, std::string>> parse()
    {
        std::map<std::string, std::string> texts;
        for (;;) {
            skipSpaceAndComments();
            if (at_ >= text_.size())
                return texts;
            auto key = quoted();
            skipSpaceAndComments();
            if (!key || !consume('='))
                return std::nullopt;
            skipSpaceAndComments();
            auto value = quoted();
            skipSpaceAndComments();
            if (!value || !consume(';'))
                return std::nullopt;
            texts[*key] = *value;
        }
    }

private:
    bool consume(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void skipSpaceAndComments()
    {
        while (at_ < text_.size()) {
            if (std::isspace(static_cast<unsigned char>(text_[at_]))) {
                ++at_;
            } else if (text_.compare(at_, 2, "//") == 0) {
                const size_t end = text_.find('\n', at_);
                at_ = end == std::string::npos ? text_.size() : end + 1;
            } else if (text_.compare(at_, 2, "/*") == 0) {
                const size_t end = text_.find("*/", at_ + 2);
                at_ = end == std::string::npos ? text_.size() : end + 2;
            } else {
                return;
            }
        }
    }

    std::optional<std::string> quoted()
    {
        if (!consume('"'))
            return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return std::nullopt;
            const char e = text_[at_++];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        return std::nullopt;
    }

    std::string text_;
    size_t at_ = 0;
};

} // namespace

Localizer::Localizer(const std::string& stringsFile)
{
    std::ifstream in(stringsFile, std::ios::binary);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    if (auto texts = StringsParser(text.str()).parse())
        texts_ = std::move(*texts);
}

Localizer Localizer::besideProgram()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return Localizer(program.substr(0, slash) + "/Localizable.strings");
}

std::string Localizer::localizedString(const std::string& key) const
{
    const auto found = texts_.find(key);
    return found == texts_.end() ? key : found->second;
}

} // namespace platform
