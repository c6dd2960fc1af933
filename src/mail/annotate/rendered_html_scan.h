// One pass over HTML as a reader's mail client sees it: tags, comments and
// the content of script and style are markup; character references are
// decoded; white space, no-break and other space characters read as one
// kind of gap; zero-width and other invisible characters read as nothing.
// Tags are told apart from text as an HTML5 parser does ('<' opens a tag
// only before a letter, '/', '!' or '?'; attribute values in either quote;
// comments end at "-->" or "--!>"), so that no text a client shows is taken
// for markup here. Everything is by position in the source, whose bytes
// are untrusted: nothing is read past the length, and the work is linear
// in it. Internal to the library.
#pragma once

#include "QELtypes.h"

#include <span>
#include <string_view>

namespace qelhtml {

// A visible character of the text: its code point (kGapCode for any space)
// and the source bytes it came from (one byte, a UTF-8 sequence or a whole
// character reference).
inline constexpr u32 kGapCode = 0x20;

struct RenderedChar {
    u32 code;
    u32 begin;
    u32 end;
};

// An attribute of a start tag, by position: the value is empty (begin ==
// end) when it has none; it is as written, references not decoded.
struct TagAttribute {
    u32 nameBegin;
    u32 nameEnd;
    u32 valueBegin;
    u32 valueEnd;
};

class RenderedVisitor {
public:
    virtual ~RenderedVisitor() = default;
    virtual void Char(const RenderedChar& c) = 0;
    // `name` in ASCII lower case, at most kMaxTagName bytes of it.
    virtual void StartTag(std::string_view name, std::span<const TagAttribute> attributes) = 0;
    virtual void EndTag(std::string_view name) = 0;
};

inline constexpr size_t kMaxTagName = 16;

void ScanRenderedHTML(std::span<const u8> html, RenderedVisitor& visitor);

} // namespace qelhtml
