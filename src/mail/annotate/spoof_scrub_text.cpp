// Defusing forged annotation lines and their colours in a working copy.
#include "mail/annotate/spoof_scrub_text.h"

#include <cstring>
#include <string_view>

namespace {

struct ColorReplacement {
    std::string_view color;
    std::string_view replacement;
};

// The annotation blocks' good blue and bad red, as written in their styles
// and as editors rewrite them; each replacement has its colour's length.
constexpr ColorReplacement kColorReplacements[] = {
    {"#DAE5F2", "#E5E5E5"},
    {"#F2E2DA", "#E5E5E5"},
    {"#C3D4E5", "#D4D4D4"},
    {"#E5CFC3", "#D4D4D4"},
    {"rgb(218, 229, 242)", "rgb(229, 229, 229)"},
    {"rgb(242, 226, 218)", "rgb(229, 229, 229)"},
    {"rgb(195, 212, 229)", "rgb(212, 212, 212)"},
    {"rgb(229, 207, 195)", "rgb(212, 212, 212)"},
    {"rgb(218,229,242)", "rgb(229,229,229)"},
    {"rgb(242,226,218)", "rgb(229,229,229)"},
    {"rgb(195,212,229)", "rgb(212,212,212)"},
    {"rgb(229,207,195)", "rgb(212,212,212)"},
};

constexpr u32 kNone = 0xFFFFFFFFu;
constexpr u32 kTagMinimum = 6;  // bytes from the '<' on that a tag needs

bool sIsGap(u8 c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

u8 sLower(u8 c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<u8>(c | 0x20) : c;
}

// ASCII case only, whatever the process's locale.
bool sCaseEqualAt(const u8* text, u32 length, u32 at, std::string_view word)
{
    if (at > length || length - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (sLower(text[at + i]) != sLower(static_cast<u8>(word[i])))
            return false;
    }
    return true;
}

u32 sFindByte(const u8* text, u32 length, u32 from, u8 byte)
{
    if (from >= length)
        return kNone;
    const void* found = std::memchr(text + from, byte, length - from);
    return found ? static_cast<u32>(static_cast<const u8*>(found) - text) : kNone;
}

// "style" in any case.
u32 sFindStyle(const u8* text, u32 length, u32 from)
{
    for (u32 at = from; at < length && length - at >= 5; ++at) {
        if (sLower(text[at]) == 's' && sCaseEqualAt(text, length, at, "style"))
            return at;
    }
    return kNone;
}

// The first match at or after a position, remembered: the tag walk asks
// with positions that only grow, so every byte is searched once.
template <class Find>
class ForwardSearch {
public:
    explicit ForwardSearch(Find find) : find_(find) {}
    u32 Next(u32 from)
    {
        if (!asked_ || from < from_ || (found_ != kNone && found_ < from))
            found_ = find_(from);
        asked_ = true;
        from_ = from;
        return found_;
    }

private:
    Find find_;
    bool asked_ = false;
    u32 from_ = 0;
    u32 found_ = kNone;
};

// The tag's name end when a p or div tag starts at `at`, else kNone.
u32 sTagNameEnd(const u8* text, u32 length, u32 at)
{
    if ((text[at + 1] == 'p' || text[at + 1] == 'P') && sIsGap(text[at + 2]))
        return at + 2;
    if (sCaseEqualAt(text, length, at + 1, "div") && sIsGap(text[at + 4]))
        return at + 4;
    return kNone;
}

void sReplaceColors(u8* text, u32 begin, u32 end)
{
    for (const ColorReplacement& pair : kColorReplacements) {
        for (u32 at = begin; at < end && end - at >= pair.color.size();) {
            if (sCaseEqualAt(text, end, at, pair.color)) {
                std::memcpy(text + at, pair.replacement.data(), pair.replacement.size());
                at += static_cast<u32>(pair.color.size());
            } else {
                ++at;
            }
        }
    }
}

// Only white space and at least one '=' between an attribute's name and its
// opening quote.
bool sOnlyEquals(const u8* text, u32 begin, u32 end)
{
    bool equals = false;
    for (u32 at = begin; at < end; ++at) {
        if (text[at] == '=')
            equals = true;
        else if (!sIsGap(text[at]))
            return false;
    }
    return equals;
}

// The '*' of the next forged line at or after `from` (kNone: none), with
// `word` at its "QEL".
u32 sNextForgedLine(const u8* text, u32 length, u32 from, u32& word)
{
    for (u32 at = sFindByte(text, length, from, '*'); at != kNone; at = sFindByte(text, length, at + 1, '*')) {
        word = at + 1;
        while (word < length && sIsGap(text[word]))
            ++word;
        if (word > at + 1 && length - word >= 3 && std::memcmp(text + word, "QEL", 3) == 0)
            return at;
    }
    return kNone;
}

} // namespace

u32 QELMailDefuseForgedLines(u8* text, u32 length)
{
    u32 count = 0;
    for (u32 at = 0, word = 0; (at = sNextForgedLine(text, length, at, word)) != kNone; at = word + 3) {
        text[at] = '>';
        std::memcpy(text + word, "Old", 3);
        ++count;
    }
    return count;
}

u32 QELMailCountForgedLines(const u8* text, u32 length)
{
    u32 count = 0;
    for (u32 at = 0, word = 0; (at = sNextForgedLine(text, length, at, word)) != kNone; at = word + 3)
        ++count;
    return count;
}

void QELMailNeutraliseAnnotationStyles(u8* text, u32 length)
{
    ForwardSearch closeSearch([=](u32 from) { return sFindByte(text, length, from, '>'); });
    ForwardSearch styleSearch([=](u32 from) { return sFindStyle(text, length, from); });
    ForwardSearch apostropheSearch([=](u32 from) { return sFindByte(text, length, from, '\''); });
    ForwardSearch quoteSearch([=](u32 from) { return sFindByte(text, length, from, '"'); });
    for (u32 at = 0;;) {
        const u32 open = sFindByte(text, length, at, '<');
        if (open == kNone || length - open < kTagMinimum)
            return;
        const u32 name = sTagNameEnd(text, length, open);
        if (name == kNone) {
            at = open + 1;
            continue;
        }
        const u32 close = closeSearch.Next(name);
        const u32 style = styleSearch.Next(name);
        if (close == kNone || style == kNone)
            return;
        at = close + 1;
        if (style > close)
            continue;
        const u32 afterName = style + 5;
        const u32 apostrophe = apostropheSearch.Next(afterName);
        const u32 quote = quoteSearch.Next(afterName);
        const u32 opening = apostrophe < quote ? apostrophe : quote;
        if (opening == kNone)
            return;
        if (opening > close || !sOnlyEquals(text, afterName, opening))
            continue;
        const u32 closing = sFindByte(text, length, opening + 1, text[opening]);
        if (closing == kNone)
            return;
        sReplaceColors(text, opening + 1, closing);
    }
}
