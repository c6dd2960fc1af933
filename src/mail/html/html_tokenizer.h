// A small tolerant HTML tokenizer with text and tag callbacks, and the
// locator of a document's body. Everything works on (pointer, length)
// buffers: nothing reads past the length or needs a terminating NUL.
// Internal to the library.
#pragma once

#include "QELtypes.h"

// Handed to every callback, fields in this order.
struct QELMailHTMLParserProcContext {
    const char* html;
    u32 length;
    u32 position;  // the index of the byte being handled
    u8 inHead;     // between a head start tag and its end tag
    void* data;    // the caller's
    u8 stop;       // a callback sets it to end the parse after it returns
};

// A run of text outside tags and comments (never empty).
using QELMailHTMLTextProc = QELError (*)(QELMailHTMLParserProcContext* context, const char* text,
                                         u32 length);
// A tag: the text between '<' and '>', and the name inside it (letters,
// digits and '!'; possibly empty).
using QELMailHTMLTagProc = QELError (*)(QELMailHTMLParserProcContext* context, const char* tag,
                                        u32 tagLength, const char* name, u32 nameLength, u8 endTag);

// One pass over the HTML. Returns the first non-zero callback result, else 0;
// a callback's stop flag also ends the parse (with 0). Either callback may
// be null. Text inside the head element and inside comments is dropped.
QELError QELMailParseHTML(const char* html, u32 length, QELMailHTMLTextProc textProc,
                          QELMailHTMLTagProc tagProc, void* data);

// The body of a document: after the first '>' that follows the first
// "<body", up to the last "</body" after that (both ignoring case); the
// start or the end of the HTML stands in for a missing one. Either out
// argument may be null.
void QELMailFindHTMLBody(const char* html, u32 length, const char** body, u32* bodyLength);
