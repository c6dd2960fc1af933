// Where the delimiters of a view's multiparts lie. Every line of the
// message that begins with "--" is found once, by a forward scan that goes
// only as far as the searches need, and the searches look at those lines
// instead of the bytes: the children of nested multiparts all run to the
// end of the message, so a byte search would rescan it once per level.
#pragma once

#include "QELtypes.h"

#include <string>
#include <vector>

struct QELMIMEMessage;

// One occurrence of "\r\n--": its offset in the message and fingerprints of
// the token after the hyphens (up to the first white space) as written and
// without a final "--", to pass over lines of other boundaries quickly.
struct QELMIMEDelimiterLine {
    u32 offset = 0;
    u32 token = 0;
    u32 tokenWithoutClose = 0;
};

struct QELMIMEDelimiterIndex {
    std::vector<QELMIMEDelimiterLine> lines;  // in order of offset
    u32 scanned = 0;  // every occurrence that starts below this offset is listed
};

// The end of a child of a multipart with `delimiter` ("\r\n--" + boundary)
// that starts at `start`, inside a multipart body that ends at `end`: the
// first delimiter that stands alone on its line or closes the multipart (the
// byte after it is white space, "--" and white space, or within the last two
// bytes of the body), or `end` when none does. The range lies in the
// message's bytes (-12000 otherwise); -11999 without memory.
QELError QELMIMEFindChildEndInt(QELMIMEMessage* message, const u8* start, const u8* end,
                                const std::string& delimiter, const u8** childEnd);

// The first occurrence of `delimiter` in [from, end), whatever follows it;
// null when there is none. Errors as above.
QELError QELMIMEFindDelimiterInt(QELMIMEMessage* message, const u8* from, const u8* end,
                                 const std::string& delimiter, const u8** found);
