// Reading and rewriting the meta charset tag of an HTML document, on the
// HTML tokenizer; see html_charset_tag.h.
#include "mail/codec/html_charset_tag.h"
#include "mail/html/html_tokenizer.h"

#include "QELerrors.h"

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

char sLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

QELError sMetaCharsetProc(QELMailHTMLParserProcContext* context, const char* tag, u32 tagLength,
                          const char* name, u32 nameLength, u8)
{
    if (nameLength != 4 || tagLength > kMaxMetaTag)
        return 0;
    char lowered[kMaxMetaTag];
    for (u32 i = 0; i < 4; ++i)
        lowered[i] = sLower(name[i]);
    if (std::string_view(lowered, 4) != "meta")
        return 0;
    for (u32 i = 0; i < tagLength; ++i)
        lowered[i] = sLower(tag[i]);
    const std::string_view text(lowered, tagLength);
    const size_t charset = text.find("charset");
    if (text.find("http-equiv") == std::string_view::npos ||
        text.find("content-type") == std::string_view::npos || charset == std::string_view::npos)
        return 0;
    size_t at = charset + 7;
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

bool sCaseEqual(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (sLower(a[i]) != sLower(b[i]))
            return false;
    }
    return true;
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
        if (!sCaseEqual(found.value, charset, newLength))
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
