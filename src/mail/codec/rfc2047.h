// RFC 2047 encoded words in header text: encoding (B form), decoding of B
// and Q words to UTF-8, an iterator over the plain and encoded runs of a
// header value, and a probe for the charsets the words name.
//
// Results are newly allocated (malloc) and freed by the caller.
#pragma once

#include "QELtypes.h"

// Iterates over a private copy of a header value. The strings handed out
// point into the copy, each cut off by a NUL written into it. The parts of
// an encoded word stay valid until the iterator is freed; a plain run that
// ends where a word begins loses its NUL to that word's '=' on the next
// call, so use it before calling again. An iterator belongs to one thread.
struct QELMailRFC2047Iter {
    char* copy;       // owned
    char* cursor;     // where the next run starts; null when done
    u8 pendingEquals; // a '=' at the cursor was overwritten to end the last run
    char* end;        // the copy's terminating NUL
};

// `text` unchanged (a copy) when it is 7-bit, has no line over 998 bytes
// and no control character (tab, CR and LF included); otherwise the text
// converted from UTF-8 to `charset` as encoded words "=?charset?b?...?=".
// Words longer than 75 characters are split between characters and folded
// with CRLF SP. -12000 for a missing argument; a conversion failure
// (-11937) is returned.
QELError QELMailRFC2047Encode(const char* utf8, char** result, const char* charset);

// The value as UTF-8 with every decodable word decoded; a single space
// between two words (or at either end) is dropped. A word that cannot be
// decoded or converted stays as written. In decoded words, bytes that are
// not well-formed UTF-8 are dropped (also under a utf-8 label) and NUL, CR
// and LF read as a space. -12000 for a null argument.
QELError QELMailRFC2047Decode(const char* text, char** result);

// -12000 for a null argument, -11999 without memory.
QELError QELMailNewRFC2047Iter(const char* text, QELMailRFC2047Iter** iter);
bool QELMailRFC2047IterHasNext(const QELMailRFC2047Iter* iter);
// The next run: an encoded word (charset, language or null, encoding and
// encoded text) or a plain run (text only, charset null). Every out
// argument may be null and is cleared first. -11978 when no run remains.
QELError QELMailRFC2047IterNext(QELMailRFC2047Iter* iter, const char** charset,
                                const char** language, const char** encoding,
                                const char** text);
void QELMailFreeRFC2047Iter(QELMailRFC2047Iter* iter);

// The charset of the first encoded word (a copy, null when there is none)
// and whether a later word names another one (ignoring case). `mixed` may
// be null.
QELError QELMailRFC2047GetCharset(const char* text, char** charset, u8* mixed);
