// Questions the rewriting steps ask of parts of the mail tree: kind, media
// type, whether it is MIME, what kind of content it holds, whether its body
// is only white space, and whether a message is a uuencoded file. Types and
// subtypes compare ignoring case. Predicates answer 1 or 0; a missing part
// is 0. Internal to the library.
#pragma once

#include "QELtypes.h"

struct QELMailPart;
struct QELMailMessage;

// Content classes of QELMailGetPartContentType.
inline constexpr u32 kQELMailContentOther = 0;  // multipart, embedded message, other text
inline constexpr u32 kQELMailContentBinary = 1; // a leaf that is not text
inline constexpr u32 kQELMailContentPlain = 2;
inline constexpr u32 kQELMailContentHTML = 3;
inline constexpr u32 kQELMailContentRTF = 4;    // text/rtf or application/notes-richtext
inline constexpr u32 kQELMailContentEnriched = 5;

u32 QELMailIsPartLeaf(const QELMailPart* part);
u32 QELMailIsPartMultipart(const QELMailPart* part);
u32 QELMailIsPartRFC822Message(const QELMailPart* part);
u32 QELMailIsPartMultipartMixed(const QELMailPart* part);
u32 QELMailIsPartMultipartAlternative(const QELMailPart* part);
// Type and subtype must be set; each is compared when given.
u32 QELMailIsPartOfType(const QELMailPart* part, const char* type, const char* subtype);
// A text leaf. `subtype` receives the part's subtype whenever asked (also
// for a part that is not text); `charset` the leaf charset, or null when the
// part is not text or has none. Both point into the part.
u32 QELMailIsPartText(const QELMailPart* part, const char** subtype, const char** charset);
u32 QELMailIsPartTextPlain(const QELMailPart* part, const char** charset);
u32 QELMailIsPartTextHTML(const QELMailPart* part, const char** charset);
u32 QELMailIsPartTextRTF(const QELMailPart* part, const char** charset);
u32 QELMailIsPartTextEnriched(const QELMailPart* part, const char** charset);
// application/notes-richtext (type and subtype compared as prefixes).
u32 QELMailIsPartAppNotesRt(const QELMailPart* part);
// A leaf that is not text.
u32 QELMailIsPartBinary(const QELMailPart* part);
// A part with headers that is not a leaf, or a leaf with a "Content-" header.
u32 QELMailIsPartMIME(QELMailPart* part);
// The message has "MIME-Version", no top part, or a MIME top part.
u32 QELMailIsMessageMIME(QELMailMessage* message);

// The content class, tested in the order notes-richtext, non-text leaf,
// plain, HTML, RTF, enriched.
u32 QELMailGetPartContentType(const QELMailPart* part);

// result := 1 when section `index` of the leaf decodes (transfer encoding
// only) to at least one byte and all of them are white space. -12000
// without part or result; decoding errors are returned.
QELError QELMailIsLeafPartSectionAllWhitespace(QELMailPart* leaf, u32 index, u8* result);
// result := 1 for a text leaf whose decoded body is empty or all white
// space; other parts give 0. Builds the part's decoded body cache.
QELError QELMailIsPartAllWhitespace(QELMailPart* part, u8* result);

// 1 for a message whose single text/plain (or untyped) body starts, after
// white space, with a uuencode "begin " line with a three-digit octal mode.
u32 QELMailIsMessageUUEncoded(QELMailMessage* message);
