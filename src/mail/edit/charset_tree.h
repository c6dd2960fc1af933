// Character sets across the mail tree: converting a text leaf, a whole
// message and its Subject to one charset, bringing all text bodies of a
// message to one charset, and setting a header from UTF-8 text in the
// charset the message already uses. Conversions go through
// charset_convert.h; -11937 means the text cannot be written in the target.
// Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailPart;
struct QELMailMessage;
struct QELMailHeaders;

// Converts every section of a text leaf (decoded first) to `charset`, or,
// without one, to the part's own charset, trying the guess order when a
// section does not fit. Sets *changed (optional) when something changed;
// never clears it. -12000 unless a text leaf. A failure changes no section.
QELError QELMailConvertPartCharset(QELContext* context, QELMailPart* part, const char* charset, u8* changed);

// Converts the text leaves and embedded messages chosen by the visit flags
// (1 attachments, 2 other leaves, 4 embedded messages, 8 multiparts and 16
// parts that are not a main text body are skipped) and the Subject's
// encoded words. Without a charset the guess order is tried in turn.
QELError QELMailConvertMessageCharset(QELContext* context, QELMailMessage* message, const char* charset,
                                      u8* changed, u32 visitFlags);

// Brings every text body that is not an attachment, and the Subject, to the
// main charset of the message, or all to UTF-8 when something does not fit.
QELError QELMailHomogenizeMessageCharsets(QELContext* context, QELMailMessage* message);

// Sets "name: value" from UTF-8 as encoded words in `charset`, or in the
// charset the message already uses (Subject words, body and file-name
// charsets), or UTF-8. When only UTF-8 could carry the value and the
// message is not secured, its charsets are homogenised. -12000 without
// context, headers, name or value, or without message for a message's list.
QELError QELMailSetHeaderValueUTF8(QELContext* context, QELMailMessage* message, QELMailHeaders* headers,
                                   const char* name, const char* valueUTF8, u8 append, const char* charset);
