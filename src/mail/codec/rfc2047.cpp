#include "mail/codec/rfc2047.h"

#include "QELerrors.h"
#include "core/text/string_utils.h"
#include "core/text/unicode.h"
#include "mail/codec/base64.h"
#include "mail/codec/charset_convert.h"
#include "mail/codec/decoded_text.h"
#include "mail/codec/quoted_printable.h"

#include <strings.h>

#include <algorithm>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// RFC 2047's limit for one encoded word, and the fold between two words.
constexpr size_t kMaxWordLength = 75;
constexpr char kFold[] = "\r\n ";

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;

struct IterDeleter {
    void operator()(QELMailRFC2047Iter* iter) const { QELMailFreeRFC2047Iter(iter); }
};
using IterPtr = std::unique_ptr<QELMailRFC2047Iter, IterDeleter>;

// A view, not a string: a 7-bit input is copied out without a temporary
// std::string whose allocation could throw past the C boundary.
QELError sCopyOut(std::string_view text, char** result)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy)
        return kQELError_OutOfMemory;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    *result = copy;
    return kQELError_NoErr;
}

// --- Encoding ---------------------------------------------------------------

// Appends one word holding `bytes` (already in the charset).
void sAppendWord(std::string& out, const char* charset, const u8* bytes, size_t length)
{
    char* base64 = nullptr;
    u32 base64Length = 0;
    if (QELMailBase64Encode(bytes, static_cast<u32>(length), 0, &base64, &base64Length))
        throw std::bad_alloc();
    MallocPtr<char> owned(base64);
    if (!out.empty())
        out += kFold;
    out += "=?";
    out += charset;
    out += "?b?";
    out.append(base64, base64Length);
    out += "?=";
}

// The most bytes one word of this charset can carry within the limit (at
// least one, so that a word always makes progress).
size_t sWordCapacity(const char* charset)
{
    // "=?" charset "?b?" text "?="
    const size_t overhead = 7 + std::strlen(charset);
    if (overhead + 4 > kMaxWordLength)
        return 1;
    return (kMaxWordLength - overhead) / 4 * 3;
}

// Byte offsets of the character starts of a UTF-8 text, and its end.
std::vector<size_t> sCharacterOffsets(const char* utf8, size_t length)
{
    std::vector<size_t> offsets;
    const auto* start = reinterpret_cast<const u8*>(utf8);
    for (const u8* p = start; *p; p = qelIncrementUTF8StringPointer(p))
        offsets.push_back(static_cast<size_t>(p - start));
    offsets.push_back(length);
    return offsets;
}

// Splits UTF-8 text that needs no conversion into words.
void sEncodeUTF8Words(std::string& out, const char* utf8, size_t length, const char* charset)
{
    const size_t capacity = sWordCapacity(charset);
    const std::vector<size_t> offsets = sCharacterOffsets(utf8, length);
    size_t first = 0;
    while (first + 1 < offsets.size()) {
        size_t last = first + 1; // at least one character
        while (last + 1 < offsets.size() && offsets[last + 1] - offsets[first] <= capacity)
            ++last;
        sAppendWord(out, charset, reinterpret_cast<const u8*>(utf8) + offsets[first],
                    offsets[last] - offsets[first]);
        first = last;
    }
}

// Splits text that is converted into words: each word holds as many whole
// characters as fit once converted (each word converted on its own, so a
// stateful charset starts and ends every word in its initial state).
QELError sEncodeConvertedWords(std::string& out, const char* utf8, size_t length,
                               const char* charset, QELMailCharsetConverter& converter,
                               QELMailConvertedBytes& whole)
{
    const size_t capacity = sWordCapacity(charset);
    if (whole.Length() <= capacity) {
        sAppendWord(out, charset, whole.Data(), whole.Length());
        return kQELError_NoErr;
    }
    const std::vector<size_t> offsets = sCharacterOffsets(utf8, length);
    const auto* bytes = reinterpret_cast<const u8*>(utf8);
    const size_t characters = offsets.size() - 1;
    QELMailConvertedBytes piece;
    size_t first = 0;
    while (first < characters) {
        // Every character gives at least one byte, so no word holds more
        // characters than the capacity. Find the most that fit.
        size_t fits = 1;
        size_t tooMany = std::min(characters - first, capacity) + 1;
        while (tooMany - fits > 1) {
            const size_t middle = fits + (tooMany - fits) / 2;
            if (QELError err = converter.Convert(bytes + offsets[first],
                                                 offsets[first + middle] - offsets[first], piece))
                return err;
            (piece.Length() <= capacity ? fits : tooMany) = middle;
        }
        if (QELError err = converter.Convert(bytes + offsets[first],
                                             offsets[first + fits] - offsets[first], piece))
            return err;
        sAppendWord(out, charset, piece.Data(), piece.Length());
        first += fits;
    }
    return kQELError_NoErr;
}

// --- Decoding ---------------------------------------------------------------

// The decoded bytes of one word, or false when it cannot be decoded.
bool sDecodeWord(const char* encoding, const char* text, MallocPtr<u8>& bytes, u32& length)
{
    const size_t textLength = std::strlen(text);
    if (textLength > UINT32_MAX)
        return false;
    u8* decoded = nullptr;
    length = 0;
    QELError err;
    if (strcasecmp(encoding, "B") == 0) {
        err = QELMailBase64Decode(text, static_cast<u32>(textLength), &decoded, &length);
    } else if (strcasecmp(encoding, "Q") == 0) {
        // '_' stands for a space. It goes in as "=20": a plain space at the
        // end of the word would be taken for trailing white space and lost.
        std::string quoted;
        quoted.reserve(textLength);
        for (const char* p = text; *p; ++p) {
            if (*p == '_')
                quoted += "=20";
            else
                quoted += *p;
        }
        if (quoted.size() > UINT32_MAX)
            return false;
        err = QELMailQuotedPrintableDecode(quoted.data(), static_cast<u32>(quoted.size()),
                                           &decoded, &length);
    } else {
        return false;
    }
    if (err == kQELError_OutOfMemory)
        throw std::bad_alloc();
    bytes.reset(decoded);
    return err == kQELError_NoErr;
}

// Appends the UTF-8 text of one word; false when it cannot be decoded or
// converted.
bool sAppendDecodedWord(std::string& out, const char* charset, const char* encoding,
                        const char* text)
{
    MallocPtr<u8> bytes;
    u32 length = 0;
    if (!sDecodeWord(encoding, text, bytes, length))
        return false;
    if (strcasecmp(charset, "utf-8") != 0) {
        u8* converted = nullptr;
        u32 convertedLength = 0;
        const QELError err = QELMailConvertCharacters(charset, "utf-8", bytes.get(), length,
                                                      &converted, &convertedLength, 1);
        if (err == kQELError_OutOfMemory)
            throw std::bad_alloc();
        if (err)
            return false;
        bytes.reset(converted);
        length = convertedLength;
    }
    // A word labelled UTF-8 that is not, or a conversion that gave what no
    // UTF-8 reader takes, loses those bytes as unconvertible input does; a
    // NUL, CR or LF would cut the text or the header line and reads as a
    // space.
    std::string decoded(reinterpret_cast<const char*>(bytes.get()), length);
    QELMailDropInvalidUTF8(decoded);
    QELMailCleanDecodedText(decoded);
    out += decoded;
    return true;
}

void sAppendWordAsWritten(std::string& out, const char* charset, const char* language,
                          const char* encoding, const char* text)
{
    out += "=?";
    out += charset;
    if (language) {
        out += '*';
        out += language;
    }
    out += '?';
    out += encoding;
    out += '?';
    out += text;
    out += "?=";
}

QELError sDecode(const char* text, std::string& out)
{
    QELMailRFC2047Iter* raw = nullptr;
    if (QELError err = QELMailNewRFC2047Iter(text, &raw))
        return err;
    IterPtr iter(raw);
    for (;;) {
        const char *charset, *language, *encoding, *run;
        const QELError err = QELMailRFC2047IterNext(iter.get(), &charset, &language, &encoding, &run);
        if (err == kQELError_EndOfIteration)
            return kQELError_NoErr;
        if (err)
            return err;
        if (!charset) {
            // One space between words, or at either end, is no text of its own.
            if (std::strcmp(run, " ") != 0)
                out += run;
        } else if (!sAppendDecodedWord(out, charset, encoding, run)) {
            sAppendWordAsWritten(out, charset, language, encoding, run);
        }
    }
}

} // namespace

QELError QELMailRFC2047Encode(const char* utf8, char** result, const char* charset)
{
    if (result)
        *result = nullptr;
    if (!utf8 || !result || !charset)
        return kQELError_BadParameters;
    const size_t length = std::strlen(utf8);
    if (length > UINT32_MAX)
        return kQELError_OutOfMemory;
    QELMailBufferStats stats;
    QELMailScanBuffer(reinterpret_cast<const u8*>(utf8), static_cast<u32>(length), &stats);
    if (QELMailIsText7BitClean(&stats, 0) && stats.controlCount == 0)
        return sCopyOut({utf8, length}, result);
    try {
        std::string out;
        if (strcasecmp(charset, "utf-8") == 0) {
            sEncodeUTF8Words(out, utf8, length, charset);
        } else {
            QELMailCharsetConverter converter;
            if (QELError err = converter.Open("utf-8", charset, false, nullptr, 0))
                return err;
            QELMailConvertedBytes whole;
            if (QELError err = converter.Convert(reinterpret_cast<const u8*>(utf8), length, whole))
                return err;
            if (QELError err = sEncodeConvertedWords(out, utf8, length, charset, converter, whole))
                return err;
        }
        return sCopyOut(out, result);
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
}

QELError QELMailRFC2047Decode(const char* text, char** result)
{
    if (result)
        *result = nullptr;
    if (!text || !result)
        return kQELError_BadParameters;
    try {
        std::string out;
        if (QELError err = sDecode(text, out))
            return err;
        return sCopyOut(out, result);
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
}

QELError QELMailNewRFC2047Iter(const char* text, QELMailRFC2047Iter** iter)
{
    if (iter)
        *iter = nullptr;
    if (!text || !iter)
        return kQELError_BadParameters;
    auto* record = static_cast<QELMailRFC2047Iter*>(std::calloc(1, sizeof(QELMailRFC2047Iter)));
    char* copy = StrDup(text);
    if (!record || !copy) {
        std::free(record);
        std::free(copy);
        return kQELError_OutOfMemory;
    }
    record->copy = copy;
    record->cursor = copy;
    record->end = copy + std::strlen(copy);
    *iter = record;
    return kQELError_NoErr;
}

bool QELMailRFC2047IterHasNext(const QELMailRFC2047Iter* iter)
{
    return iter && iter->cursor && (iter->cursor != iter->end || iter->pendingEquals);
}

QELError QELMailRFC2047IterNext(QELMailRFC2047Iter* iter, const char** charset,
                                const char** language, const char** encoding,
                                const char** text)
{
    for (const char** out : {charset, language, encoding, text})
        if (out)
            *out = nullptr;
    if (!QELMailRFC2047IterHasNext(iter))
        return kQELError_EndOfIteration;
    char* cursor = iter->cursor;
    if (iter->pendingEquals) {
        *cursor = '=';
        iter->pendingEquals = 0;
    }
    const bool wordStart = cursor[0] == '=' && cursor[1] == '?';
    if (wordStart) {
        char* charsetEnd = std::strchr(cursor + 2, '?');
        char* encodingEnd = charsetEnd ? std::strchr(charsetEnd + 1, '?') : nullptr;
        char* textEnd = encodingEnd ? std::strstr(encodingEnd + 1, "?=") : nullptr;
        if (textEnd) {
            // RFC 2231 puts a language after '*' in the charset.
            char* star = static_cast<char*>(std::memchr(cursor + 2, '*', charsetEnd - (cursor + 2)));
            *charsetEnd = 0;
            *encodingEnd = 0;
            *textEnd = 0;
            if (star)
                *star = 0;
            if (charset)
                *charset = cursor + 2;
            if (language)
                *language = star ? star + 1 : nullptr;
            if (encoding)
                *encoding = charsetEnd + 1;
            if (text)
                *text = encodingEnd + 1;
            iter->cursor = textEnd + 2;
            return kQELError_NoErr;
        }
    }
    // A plain run (or an incomplete word) up to the next "=?".
    char* next = std::strstr(wordStart ? cursor + 2 : cursor, "=?");
    if (text)
        *text = cursor;
    if (next) {
        *next = 0;
        iter->pendingEquals = 1;
        iter->cursor = next;
    } else {
        iter->cursor = iter->end;
    }
    return kQELError_NoErr;
}

void QELMailFreeRFC2047Iter(QELMailRFC2047Iter* iter)
{
    if (!iter)
        return;
    std::free(iter->copy);
    std::free(iter);
}

QELError QELMailRFC2047GetCharset(const char* text, char** charset, u8* mixed)
{
    if (charset)
        *charset = nullptr;
    if (mixed)
        *mixed = 0;
    if (!text || !charset)
        return kQELError_BadParameters;
    QELMailRFC2047Iter* raw = nullptr;
    if (QELError err = QELMailNewRFC2047Iter(text, &raw))
        return err;
    IterPtr iter(raw);
    MallocPtr<char> first;
    bool differs = false;
    const char* wordCharset = nullptr;
    QELError err;
    while ((err = QELMailRFC2047IterNext(iter.get(), &wordCharset, nullptr, nullptr, nullptr)) ==
           kQELError_NoErr) {
        if (!wordCharset)
            continue;
        if (!first) {
            first.reset(StrDup(wordCharset));
            if (!first)
                return kQELError_OutOfMemory;
        } else if (strcasecmp(first.get(), wordCharset) != 0) {
            differs = true;
        }
    }
    if (err != kQELError_EndOfIteration)
        return err;
    *charset = first.release();
    if (mixed)
        *mixed = differs;
    return kQELError_NoErr;
}
