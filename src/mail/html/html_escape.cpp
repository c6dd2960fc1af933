// HTML escaping and unescaping; see html_escape.h.
#include "mail/html/html_escape.h"
#include "mail/html/html_output.h"

#include "QELerrors.h"
#include "core/text/buffer_compare.h"
#include "core/text/unicode.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kBegin = "-----BEGIN PGP ";
constexpr std::string_view kEnd = "-----END ";

struct Escape {
    std::string_view text;
    char byte;
};

constexpr Escape kEscapes[] = {
    {"<br>\r", '\r'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'},
};

// The inside of one armored block.
void sUnescapeBlock(std::string_view block, std::string& out)
{
    size_t at = 0;
    while (at < block.size()) {
        const Escape* hit = nullptr;
        if (block[at] == '<' || block[at] == '&') {
            for (const Escape& escape : kEscapes) {
                if (buffcasecmpprefix(block.data() + at, static_cast<u32>(block.size() - at), escape.text.data(),
                                      static_cast<u32>(escape.text.size())) == 0) {
                    hit = &escape;
                    break;
                }
            }
        }
        if (hit) {
            out.push_back(hit->byte);
            at += hit->text.size();
        } else {
            out.push_back(block[at++]);
        }
    }
}

void sUnescape(std::string_view html, std::string& out)
{
    size_t at = 0;
    while (at < html.size()) {
        const size_t begin = html.find(kBegin, at);
        const size_t end = begin == std::string_view::npos ? begin : html.find(kEnd, begin + kBegin.size());
        const size_t lineEnd = end == std::string_view::npos ? end : html.find("\r\n", end + kEnd.size());
        if (lineEnd == std::string_view::npos) {
            // No later BEGIN can have both either: the rest is text.
            out.append(html.substr(at));
            return;
        }
        const size_t blockEnd = lineEnd + 2;
        out.append(html.substr(at, begin + kBegin.size() - at));
        sUnescapeBlock(html.substr(begin + kBegin.size(), blockEnd - begin - kBegin.size()), out);
        at = blockEnd;
    }
}

} // namespace

QELError QELMailEscapeForHTML(const char* text, u32 length, char** html, u32* htmlLength)
{
    if (qelhtml::BadArguments(text, length, html, htmlLength))
        return kQELError_BadParameters;
    return qelhtml::BuildOutput(html, htmlLength, [&](std::string& out) -> QELError {
        out.reserve(length);
        for (u32 i = 0; i < length; ++i) {
            switch (text[i]) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\r': out += "<BR>\r"; break;
            default: out.push_back(text[i]);
            }
        }
        return 0;
    });
}

QELError QELHTMLEscapeNonASCIICharacters(const char* utf8, u32 length, char** html, u32* htmlLength)
{
    if (qelhtml::BadArguments(utf8, length, html, htmlLength))
        return kQELError_BadParameters;
    return qelhtml::BuildOutput(html, htmlLength, [&](std::string& out) -> QELError {
        const auto* in = reinterpret_cast<const u8*>(utf8);
        u32 units = 0;
        if (QELError error = qelUTF8StringToUTF16(in, length, nullptr, 0, &units))
            return error;
        std::vector<u16> wide(size_t{units} + 1);
        if (QELError error = qelUTF8StringToUTF16(in, length, wide.data(), units + 1, &units))
            return error;
        out.reserve(units);
        for (u32 i = 0; i < units; ++i) {
            u32 code = wide[i];
            if (code < 0x80) {
                out.push_back(static_cast<char>(code));
                continue;
            }
            // A surrogate pair is one character: one reference to its code point.
            if (code >= 0xD800 && code < 0xDC00 && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
                code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
            out += "&#" + std::to_string(code) + ";";
        }
        return 0;
    });
}

QELError QELMailUnescapeHTML(const char* html, u32 length, char** text, u32* textLength)
{
    if (qelhtml::BadArguments(html, length, text, textLength))
        return kQELError_BadParameters;
    return qelhtml::BuildOutput(text, textLength, [&](std::string& out) -> QELError {
        out.reserve(length);
        sUnescape(std::string_view(html ? html : "", length), out);
        return 0;
    });
}
