// Plain text from HTML on the tokenizer; see html_text.h.
#include "mail/html/html_text.h"
#include "mail/html/html_output.h"
#include "mail/html/html_tokenizer.h"

#include "QELerrors.h"
#include "core/text/buffer_compare.h"

#include <optional>
#include <string>
#include <string_view>

namespace {

struct NamedEntity {
    std::string_view name;
    unsigned char value;
};

constexpr NamedEntity kEntities[] = {
    {"lt", '<'},      {"gt", '>'},      {"amp", '&'},     {"quot", '"'},    {"nbsp", ' '},
    {"iexcl", 161},   {"cent", 162},    {"pound", 163},   {"curren", 164},  {"yen", 165},
    {"brvbar", 166},  {"sect", 167},    {"uml", 168},     {"copy", 169},    {"reg", 174},
};

// Inline tags: no space between the words they surround.
constexpr std::string_view kJoiningTags[] = {
    "a",   "b",   "i",   "s",   "u",    "em",   "h1",    "h2",    "h3",     "h4",     "h5",
    "h6",  "big", "pre", "sub", "sup",  "font", "span",  "small", "style",  "strike", "strong",
};

bool sCaseEqual(std::string_view a, std::string_view b)
{
    return buffcasecmp(a.data(), static_cast<u32>(a.size()), b.data(), static_cast<u32>(b.size())) == 0;
}

bool sIsEntityChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

int sDigit(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// "#65" or "#x42": 2 to 6 characters, only the printable Latin-1 values.
std::optional<unsigned char> sNumeric(std::string_view name)
{
    if (name.size() < 2 || name.size() > 6 || name[0] != '#')
        return std::nullopt;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty())
        return std::nullopt;
    int value = 0;
    for (char c : digits) {
        const int digit = sDigit(c, hex ? 16 : 10);
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
    }
    if ((value >= 32 && value <= 126) || (value >= 160 && value <= 255))
        return static_cast<unsigned char>(value);
    return std::nullopt;
}

std::optional<unsigned char> sDecode(std::string_view name)
{
    for (const NamedEntity& entity : kEntities) {
        if (sCaseEqual(name, entity.name))
            return entity.value;
    }
    return sNumeric(name);
}

QELError sTextProc(QELMailHTMLParserProcContext* context, const char* text, u32 length)
{
    auto& out = *static_cast<std::string*>(context->data);
    const std::string_view run(text, length);
    size_t at = 0;
    while (at < run.size()) {
        const size_t amp = run.find('&', at);
        out.append(run.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at));
        if (amp == std::string_view::npos)
            break;
        size_t end = amp + 1;
        while (end < run.size() && sIsEntityChar(run[end]))
            ++end;
        const std::optional<unsigned char> value =
            end < run.size() && run[end] == ';' ? sDecode(run.substr(amp + 1, end - amp - 1)) : std::nullopt;
        if (value) {
            out.push_back(static_cast<char>(*value));
            at = end + 1;
        } else {
            out.push_back('&');
            at = amp + 1;
        }
    }
    return 0;
}

QELError sTagProc(QELMailHTMLParserProcContext* context, const char*, u32, const char* name, u32 nameLength,
                  u8 endTag)
{
    if (endTag)
        return 0;
    const std::string_view tagName(name, nameLength);
    for (std::string_view joining : kJoiningTags) {
        if (sCaseEqual(tagName, joining))
            return 0;
    }
    static_cast<std::string*>(context->data)->push_back(' ');
    return 0;
}

} // namespace

QELError QELMailExtractTextFromHTML(const char* html, u32 length, char** text, u32* textLength)
{
    if (qelhtml::BadArguments(html, length, text, textLength))
        return kQELError_BadParameters;
    return qelhtml::BuildOutput(text, textLength, [&](std::string& out) {
        out.reserve(length / 2);
        return QELMailParseHTML(html, length, sTextProc, sTagProc, &out);
    });
}
