// The parser token: a growing NUL-terminated text with a sticky error.
#include "mail/grammar/parser_token_internal.h"
#include "mail/grammar/rfc5322_grammar.h"

#include "QELerrors.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes allocated for a text of `length` bytes: the next power of two above
// it, so that appending byte by byte stays linear.
u64 sCapacity(u64 length)
{
    return std::bit_ceil(length + 1 < 16 ? u64{16} : length + 1);
}

void sFail(QELMIMEParserToken* token, QELError error)
{
    std::free(token->text);
    token->text = nullptr;
    token->length = 0;
    token->error = error;
}

} // namespace

void QELMIMEParserTokenAppendInt(const void* bytes, u32 count, QELMIMEParserToken* token)
{
    if (token == nullptr || count == 0 || token->error != 0)
        return;
    const u64 newLength = u64{token->length} + count;
    if (newLength >= UINT32_MAX) {
        sFail(token, kQELError_OutOfMemory);
        return;
    }
    if (token->text == nullptr || sCapacity(newLength) > sCapacity(token->length)) {
        void* grown = std::realloc(token->text, sCapacity(newLength));
        if (grown == nullptr) {
            sFail(token, kQELError_OutOfMemory);
            return;
        }
        token->text = static_cast<char*>(grown);
    }
    std::memcpy(token->text + token->length, bytes, count);
    token->length = static_cast<u32>(newLength);
    token->text[newLength] = '\0';
}

void QELMIMEParserTokenAppendTokenInt(QELMIMEParserToken* source, QELMIMEParserToken* destination)
{
    if (source == nullptr || destination == nullptr)
        return;
    if (source->error != 0) {
        sFail(destination, source->error);
        return;
    }
    QELMIMEParserTokenAppendInt(source->text, source->length, destination);
}

void QELMIMEParserTokenFreeDataInt(QELMIMEParserToken* token)
{
    if (token == nullptr)
        return;
    std::free(token->text);
    token->text = nullptr;
    token->length = 0;
}

u32 QELMIMEParserTokenLength(const QELMIMEParserToken* token)
{
    return token ? token->length : 0;
}

void QELMIMEParserTokenTruncate(QELMIMEParserToken* token, u32 length)
{
    if (token == nullptr || token->text == nullptr || length >= token->length)
        return;
    if (length == 0) {
        QELMIMEParserTokenFreeDataInt(token);
        return;
    }
    token->length = length;
    token->text[length] = '\0';
}

char* QELMIMEParserTokenTakeText(QELMIMEParserToken* token)
{
    char* text = token->text;
    token->text = nullptr;
    token->length = 0;
    return text;
}

u32 QELMIMEParseRepetition(const u8* data, u32 length, QELMIMEParserToken* token,
                           QELMIMEParseRule rule, u32 minimum, u32 maximum)
{
    if (data == nullptr || rule == nullptr)
        return 0;
    const u32 mark = QELMIMEParserTokenLength(token);
    u32 position = 0;
    u32 matches = 0;
    while (matches < maximum && position < length) {
        const u32 matched = rule(data + position, length - position, token);
        if (matched == 0)
            break;
        position += matched;
        ++matches;
    }
    if (matches < minimum) {
        QELMIMEParserTokenTruncate(token, mark);
        return 0;
    }
    return position;
}
