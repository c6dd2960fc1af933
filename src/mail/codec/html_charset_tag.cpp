// Reading and rewriting the meta charset tag of an HTML document, on the
// HTML tokenizer; see html_charset_tag.h.
#include "mail/codec/html_charset_tag.h"
#include "mail/html/html_tokenizer.h"

#include "QELerrors.h"
#include "core/text/buffer_compare.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr u32 kMaxMetaTag = 511;

struct Found {
    const char* value = nullptr;
    u32 length = 0;
};

bool sIsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool sIsValueChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == ':' || c == '_' || c == '.';
}

// Keeps the first meta tag that names a charset, and stops the parse there.
QELError sMetaCharsetProc(QELMailHTMLParserProcContext* context, const char* tag, u32 tagLength,
                          const char* name, u32 nameLength, u8)
{
    if (buffcasecmp(name, nameLength, "meta", 4) != 0 || tagLength > kMaxMetaTag)
        return 0;
    const char* charset = buffcasebuff(tag, tagLength, "charset", 7);
    if (charset == nullptr || buffcasebuff(tag, tagLength, "http-equiv", 10) == nullptr ||
        buffcasebuff(tag, tagLength, "content-type", 12) == nullptr)
        return 0;
    const std::string_view text(tag, tagLength);
    size_t at = static_cast<size_t>(charset - tag) + 7;
    while (at < text.size() && sIsSpace(text[at]))
        ++at;
    if (at == text.size() || text[at] != '=')
        return 0;
    ++at;
    // Documents write charset="utf-8", charset='utf-8' and charset= utf-8.
    while (at < text.size() && sIsSpace(text[at]))
        ++at;
    if (at < text.size() && (text[at] == '"' || text[at] == '\''))
        ++at;
    size_t end = at;
    while (end < text.size() && sIsValueChar(text[end]))
        ++end;
    auto* found = static_cast<Found*>(context->data);
    found->value = tag + at;
    found->length = static_cast<u32>(end - at);
    context->stop = 1;
    return 0;
}

bool sFind(const char* html, u32 length, Found& found)
{
    found = Found{};
    if (html == nullptr)
        return false;
    (void)QELMailParseHTML(html, length, nullptr, sMetaCharsetProc, &found);
    return found.value != nullptr;
}

} // namespace

void QELMailPeekHTMLCharsetTag(const char* html, u32 length, const char** charset, u32* charsetLength)
{
    Found found;
    sFind(html, length, found);
    if (charset)
        *charset = found.value;
    if (charsetLength)
        *charsetLength = found.length;
}

QELError QELMailSetHTMLCharsetTag(char** html, u32* length, const char* charset)
{
    if (html == nullptr || *html == nullptr || length == nullptr || charset == nullptr)
        return kQELError_BadParameters;
    Found found;
    if (!sFind(*html, *length, found))
        return 0;
    const size_t offset = static_cast<size_t>(found.value - *html);
    const size_t oldLength = found.length;
    const size_t newLength = std::strlen(charset);
    if (newLength == oldLength) {
        if (buffcasecmp(found.value, found.length, charset, static_cast<u32>(newLength)) != 0)
            std::memcpy(*html + offset, charset, newLength);
        return 0;
    }
    const size_t total = size_t{*length} - oldLength + newLength;
    if (total >= std::numeric_limits<u32>::max())
        return kQELError_OutOfMemory;
    char* buffer = *html;
    if (newLength > oldLength) {
        buffer = static_cast<char*>(std::realloc(*html, total + 1));
        if (buffer == nullptr)
            return kQELError_OutOfMemory;
        *html = buffer;
    }
    const size_t tail = offset + oldLength;
    std::memmove(buffer + offset + newLength, buffer + tail, *length - tail);
    std::memcpy(buffer + offset, charset, newLength);
    buffer[total] = '\0';
    *length = static_cast<u32>(total);
    return 0;
}

void QELMailSetHTMLCharsetTagUTF8(char* html, u32 length)
{
    Found found;
    if (!sFind(html, length, found))
        return;
    char* value = html + (found.value - html);
    std::memset(value, ' ', found.length);
    if (found.length > 4)
        std::memcpy(value, "utf-8", 5);
}
