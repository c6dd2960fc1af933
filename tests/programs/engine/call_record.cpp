// Writing and reading the fake engine's call record.
#include "programs/engine/call_record.h"

#include "programs/engine/text_file.h"

#include <charconv>
#include <sstream>

namespace qeltest {
namespace {

using platform::EngineService;
using platform::EngineValue;
using platform::ValueType;

std::string escape(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && byte < 0x7F && c != '%' && c != '"') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        if (text.size() - i < 3)
            return std::nullopt;
        const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (error != std::errc() || end != text.data() + i + 3)
            return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

std::optional<std::string> quoted(std::string_view token)
{
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        return std::nullopt;
    return unescape(token.substr(1, token.size() - 2));
}

std::string quote(std::string_view bytes)
{
    return '"' + escape(bytes) + '"';
}

std::string formatValue(const EngineValue& value)
{
    switch (platform::valueType(value)) {
    case ValueType::none: return "-";
    case ValueType::bytes: return quote(std::get<std::string>(value));
    case ValueType::array: {
        std::string out = "[";
        for (const std::string& item : std::get<std::vector<std::string>>(value))
            out += ' ' + quote(item);
        return out + " ]";
    }
    case ValueType::int32: return std::to_string(std::get<std::int32_t>(value));
    case ValueType::boolean: return std::get<bool>(value) ? "YES" : "NO";
    }
    return "-";
}

std::vector<std::string_view> tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t blank = std::min(line.find(' ', start), line.size());
        out.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    return out;
}

} // namespace

std::string formatRecordedCall(EngineService service, const platform::EngineRequest& request)
{
    std::string line = service == EngineService::control ? "control " : "disk ";
    line += escape(request.selector);
    for (const EngineValue& argument : request.arguments)
        line += ' ' + formatValue(argument);
    return line + '\n';
}

std::optional<RecordedCall> parseRecordedCall(std::string_view line)
{
    const std::vector<std::string_view> t = tokens(line);
    if (t.size() < 2 || (t[0] != "control" && t[0] != "disk"))
        return std::nullopt;
    const auto selector = unescape(t[1]);
    if (!selector)
        return std::nullopt;
    RecordedCall call{t[0] == "control" ? EngineService::control : EngineService::disk, *selector, {}};
    for (std::size_t i = 2; i < t.size(); ++i) {
        if (t[i] == "[") {
            std::vector<std::string> items;
            for (++i; i < t.size() && t[i] != "]"; ++i) {
                auto item = quoted(t[i]);
                if (!item)
                    return std::nullopt;
                items.push_back(std::move(*item));
            }
            if (i == t.size())
                return std::nullopt;
            call.arguments.emplace_back(std::move(items));
        } else if (auto bytes = quoted(t[i])) {
            call.arguments.emplace_back(std::move(*bytes));
        } else if (t[i] == "YES" || t[i] == "NO") {
            call.arguments.emplace_back(t[i] == "YES");
        } else {
            std::int32_t number = 0;
            const auto [end, error] = std::from_chars(t[i].data(), t[i].data() + t[i].size(), number);
            if (error != std::errc() || end != t[i].data() + t[i].size())
                return std::nullopt;
            call.arguments.emplace_back(number);
        }
    }
    return call;
}

std::optional<std::vector<RecordedCall>> readCallRecord(const std::string& path)
{
    const auto text = readTextFile(path);
    if (!text)
        return std::vector<RecordedCall>{};
    std::vector<RecordedCall> calls;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        auto call = parseRecordedCall(line);
        if (!call)
            return std::nullopt;
        calls.push_back(std::move(*call));
    }
    return calls;
}

} // namespace qeltest
