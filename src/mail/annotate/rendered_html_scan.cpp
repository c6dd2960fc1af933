// The reader's view of HTML; see rendered_html_scan.h.
#include "mail/annotate/rendered_html_scan.h"

#include <cstring>
#include <string>
#include <vector>

namespace qelhtml {
namespace {

constexpr u32 kInvisible = 0xFFFFFFFFu;
constexpr u32 kReplacement = 0xFFFD;

bool sIsSpace(u8 c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool sIsLetter(u8 c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool sIsAlnum(u8 c)
{
    return sIsLetter(c) || (c >= '0' && c <= '9');
}

u8 sLower(u8 c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<u8>(c | 0x20) : c;
}

// What a code point shows: kGapCode for white space and space characters,
// kInvisible for characters that take no room, else the code point.
u32 sShown(u32 code)
{
    switch (code) {
    case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x202F: case 0x205F: case 0x3000:
        return kGapCode;
    case 0x00: case 0xAD: case 0x34F: case 0x180E: case 0xFEFF:
        return kInvisible;
    default:
        break;
    }
    if (code >= 0x2000 && code <= 0x200A)
        return kGapCode;
    if ((code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
        (code >= 0x2060 && code <= 0x2064) || (code >= 0x2066 && code <= 0x206F))
        return kInvisible;
    return code;
}

struct NamedReference {
    std::string_view name;
    u32 code;
};

// The named references that read as '*', as a space or as nothing; any
// other name shows as some other character or as its own text, which makes
// no difference to what is looked for.
constexpr NamedReference kNamedReferences[] = {
    {"ast", '*'},           {"midast", '*'},        {"nbsp", 0xA0},
    {"NonBreakingSpace", 0xA0}, {"Tab", 0x09},      {"NewLine", 0x0A},
    {"ensp", 0x2002},       {"emsp", 0x2003},       {"emsp13", 0x2004},
    {"emsp14", 0x2005},     {"numsp", 0x2007},      {"puncsp", 0x2008},
    {"thinsp", 0x2009},     {"ThinSpace", 0x2009},  {"hairsp", 0x200A},
    {"VeryThinSpace", 0x200A}, {"MediumSpace", 0x205F}, {"ThickSpace", 0x205F},
    {"ZeroWidthSpace", 0x200B}, {"NegativeVeryThinSpace", 0x200B},
    {"NegativeThinSpace", 0x200B}, {"NegativeMediumSpace", 0x200B},
    {"NegativeThickSpace", 0x200B}, {"zwnj", 0x200C}, {"zwj", 0x200D},
    {"lrm", 0x200E},        {"rlm", 0x200F},        {"shy", 0xAD},
    {"NoBreak", 0x2060},    {"af", 0x2061},         {"ApplyFunction", 0x2061},
    {"it", 0x2062},         {"InvisibleTimes", 0x2062}, {"ic", 0x2063},
    {"InvisibleComma", 0x2063},
};

// Names a parser also takes without the ';' (as a prefix of a longer run).
constexpr NamedReference kLegacyReferences[] = {{"nbsp", 0xA0}, {"shy", 0xAD}};

// Ignoring ASCII case: old clients are lenient where HTML5 is not, and
// reading too much as a space only defuses more.
bool sNameEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (sLower(static_cast<u8>(a[i])) != sLower(static_cast<u8>(b[i])))
            return false;
    }
    return true;
}

class Scanner {
public:
    Scanner(std::span<const u8> html, RenderedVisitor& visitor)
        : s_(html.data()), n_(static_cast<u32>(html.size())), visitor_(visitor)
    {
    }

    void Run()
    {
        u32 at = 0;
        while (at < n_)
            at = s_[at] == '<' ? Markup(at) : Text(at, true);
    }

private:
    // One character of text at `at` (references decoded when `references`);
    // returns where the next begins.
    u32 Text(u32 at, bool references)
    {
        u32 end = at + 1;
        u32 code = s_[at];
        if (code == '&' && references)
            Reference(at, code, end);
        else if (code >= 0x80)
            end = at + UTF8(at, code);
        const u32 shown = sShown(code);
        if (shown != kInvisible)
            visitor_.Char({shown, at, end});
        return end;
    }

    // A valid UTF-8 sequence's length and code point; a lone byte otherwise,
    // read as a Latin-1 character (0xA0 a no-break space, 0xAD a soft
    // hyphen), as single-byte charsets have it.
    u32 UTF8(u32 at, u32& code)
    {
        const u8 lead = s_[at];
        u32 length = 0, minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, code = lead & 0x1F, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, code = lead & 0x0F, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, code = lead & 0x07, minimum = 0x10000;
        if (length == 0 || n_ - at < length) {
            code = lead;
            return 1;
        }
        for (u32 i = 1; i < length; ++i) {
            if ((s_[at + i] & 0xC0) != 0x80) {
                code = lead;
                return 1;
            }
            code = (code << 6) | (s_[at + i] & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = lead;
            return 1;
        }
        return length;
    }

    // A character reference at the '&': its code point and end; a '&' that
    // opens none stays a '&' of one byte.
    void Reference(u32 at, u32& code, u32& end)
    {
        u32 p = at + 1;
        if (p < n_ && s_[p] == '#') {
            NumericReference(p + 1, code, end);
            return;
        }
        u32 q = p;
        while (q < n_ && sIsAlnum(s_[q]))
            ++q;
        const std::string_view name(reinterpret_cast<const char*>(s_ + p), q - p);
        if (q < n_ && s_[q] == ';') {
            for (const NamedReference& known : kNamedReferences) {
                if (sNameEqual(name, known.name)) {
                    code = known.code;
                    end = q + 1;
                    return;
                }
            }
        }
        for (const NamedReference& legacy : kLegacyReferences) {
            if (name.size() >= legacy.name.size() && sNameEqual(name.substr(0, legacy.name.size()), legacy.name)) {
                code = legacy.code;
                end = p + static_cast<u32>(legacy.name.size());
                return;
            }
        }
    }

    // After "&#": decimal or "x" and hexadecimal digits, the ';' optional.
    void NumericReference(u32 p, u32& code, u32& end)
    {
        const bool hex = p < n_ && (s_[p] == 'x' || s_[p] == 'X');
        const u32 base = hex ? 16 : 10;
        u32 q = hex ? p + 1 : p;
        const u32 digits = q;
        u32 value = 0;
        for (; q < n_; ++q) {
            const u8 c = sLower(s_[q]);
            u32 digit = 0;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else
                break;
            value = value > 0x10FFFF ? value : value * base + digit;
        }
        if (q == digits)
            return;  // no digits: the '&' is text
        end = q < n_ && s_[q] == ';' ? q + 1 : q;
        code = value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? kReplacement : value;
    }

    // Markup at a '<', or the '<' as text; returns where what follows begins.
    u32 Markup(u32 at)
    {
        if (n_ - at < 2)
            return Text(at, false);
        const u8 next = s_[at + 1];
        if (sIsLetter(next))
            return AfterStartTag(Tag(at + 1, false));
        if (next == '/') {
            if (at + 2 < n_ && sIsLetter(s_[at + 2]))
                return Tag(at + 2, true);
            if (at + 2 < n_ && s_[at + 2] == '>')
                return at + 3;
            if (at + 2 >= n_)
                return Text(at, false);
            return Past(at + 2, '>');
        }
        if (next == '!')
            return n_ - at >= 4 && std::memcmp(s_ + at + 2, "--", 2) == 0 ? Comment(at + 4) : Past(at + 2, '>');
        if (next == '?')
            return Past(at + 2, '>');
        return Text(at, false);
    }

    // Just after the next `byte` from `from`, or the end.
    u32 Past(u32 from, u8 byte)
    {
        if (from >= n_)
            return n_;
        const void* found = std::memchr(s_ + from, byte, n_ - from);
        return found ? static_cast<u32>(static_cast<const u8*>(found) - s_) + 1 : n_;
    }

    // After "<!--": "<!-->" and "<!--->" end at once; else the first "-->"
    // or "--!>" whose dashes come after the opening; else the end.
    u32 Comment(u32 body)
    {
        if (body < n_ && s_[body] == '>')
            return body + 1;
        if (n_ - body >= 2 && s_[body] == '-' && s_[body + 1] == '>')
            return body + 2;
        for (u32 close = Past(body, '>'); close <= n_; close = Past(close, '>')) {
            const u32 gt = close - 1;
            if (s_[gt] != '>')
                return n_;
            if (gt >= body + 2 && s_[gt - 1] == '-' && s_[gt - 2] == '-')
                return close;
            if (gt >= body + 3 && s_[gt - 1] == '!' && s_[gt - 2] == '-' && s_[gt - 3] == '-')
                return close;
            if (close == n_)
                return n_;
        }
        return n_;
    }

    // A tag whose name starts at `p`; returns where what follows begins. A
    // tag cut off by the end of the HTML shows nothing.
    u32 Tag(u32 p, bool endTag)
    {
        name_.clear();
        attributes_.clear();
        for (; p < n_ && !sIsSpace(s_[p]) && s_[p] != '/' && s_[p] != '>'; ++p) {
            if (name_.size() < kMaxTagName)
                name_.push_back(static_cast<char>(sLower(s_[p])));
        }
        while (p < n_) {
            while (p < n_ && (sIsSpace(s_[p]) || s_[p] == '/'))
                ++p;
            if (p >= n_)
                return n_;
            if (s_[p] == '>') {
                if (endTag)
                    visitor_.EndTag(name_);
                else
                    visitor_.StartTag(name_, attributes_);
                return p + 1;
            }
            p = Attribute(p);
        }
        return n_;
    }

    u32 Attribute(u32 p)
    {
        TagAttribute attribute{p, p, p, p};
        ++p;  // the first byte belongs to the name, even a '='
        while (p < n_ && !sIsSpace(s_[p]) && s_[p] != '/' && s_[p] != '>' && s_[p] != '=')
            ++p;
        attribute.nameEnd = p;
        u32 q = p;
        while (q < n_ && sIsSpace(s_[q]))
            ++q;
        if (q < n_ && s_[q] == '=') {
            ++q;
            while (q < n_ && sIsSpace(s_[q]))
                ++q;
            if (q < n_ && (s_[q] == '"' || s_[q] == '\'')) {
                const u32 close = Past(q + 1, s_[q]);
                if (s_[close - 1] != s_[q] || close - 1 == q)
                    return n_;
                attribute.valueBegin = q + 1;
                attribute.valueEnd = close - 1;
                p = close;
            } else {
                attribute.valueBegin = q;
                while (q < n_ && !sIsSpace(s_[q]) && s_[q] != '>')
                    ++q;
                attribute.valueEnd = q;
                p = q;
            }
        }
        attributes_.push_back(attribute);
        return p;
    }

    // Elements whose content is not markup: script and style show nothing,
    // title and textarea show text with references, the others text as
    // written (plaintext up to the end).
    u32 AfterStartTag(u32 at)
    {
        if (at >= n_)
            return at;
        const std::string name = name_;
        if (name == "script" || name == "style")
            return Skip(at, name, false, false);
        if (name == "title" || name == "textarea")
            return Skip(at, name, true, true);
        if (name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes")
            return Skip(at, name, true, false);
        if (name == "plaintext") {
            for (u32 p = at; p < n_;)
                p = Text(p, false);
            return n_;
        }
        return at;
    }

    // Up to the end tag of `name` (or the end of the HTML), showing the
    // content as text when `shown`.
    u32 Skip(u32 at, const std::string& name, bool shown, bool references)
    {
        u32 p = at;
        while (p < n_) {
            if (s_[p] == '<' && IsEndTagOf(p, name))
                return p;
            p = shown ? Text(p, references) : p + 1;
        }
        return n_;
    }

    bool IsEndTagOf(u32 p, const std::string& name) const
    {
        const u32 after = p + 2 + static_cast<u32>(name.size());
        if (after >= n_ || s_[p + 1] != '/')
            return false;
        for (size_t i = 0; i < name.size(); ++i) {
            if (sLower(s_[p + 2 + i]) != static_cast<u8>(name[i]))
                return false;
        }
        return sIsSpace(s_[after]) || s_[after] == '/' || s_[after] == '>';
    }

    const u8* s_;
    u32 n_;
    RenderedVisitor& visitor_;
    std::string name_;
    std::vector<TagAttribute> attributes_;
};

} // namespace

void ScanRenderedHTML(std::span<const u8> html, RenderedVisitor& visitor)
{
    Scanner(html, visitor).Run();
}

} // namespace qelhtml
