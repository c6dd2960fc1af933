// libFuzzer target: the HTML tokenizer with both callbacks, text
// extraction, escaping, unescaping and the meta charset functions over
// arbitrary bytes in an exact-size buffer. Invariants: the in-place UTF-8
// variant never changes the length, and after a set the peek reads the new
// name back (unless the tag outgrew the reader's 511 bytes or the old value
// itself held the words that made the tag a charset tag).
#include "fuzz_support.h"
#include "mail/codec/html_charset_tag.h"
#include "mail/html/html_escape.h"
#include "mail/html/html_text.h"
#include "mail/html/html_tokenizer.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

QELError sText(QELMailHTMLParserProcContext* context, const char* text, u32 length)
{
    qelfuzz::Check(length > 0 && text >= context->html && text + length <= context->html + context->length);
    return 0;
}

QELError sTag(QELMailHTMLParserProcContext* context, const char* tag, u32 tagLength, const char* name,
              u32 nameLength, u8)
{
    qelfuzz::Check(tag >= context->html && tag + tagLength <= context->html + context->length);
    qelfuzz::Check(name >= tag && name + nameLength <= tag + tagLength);
    // Stop now and then, to reach the stop path.
    if (tagLength % 7 == 3)
        context->stop = 1;
    return 0;
}

using Producer = QELError (*)(const char*, u32, char**, u32*);

void sProduce(Producer producer, const char* data, u32 size)
{
    char* out = nullptr;
    u32 length = 0;
    const QELError error = producer(data, size, &out, &length);
    qelfuzz::Check((error == 0) == (out != nullptr));
    if (out)
        qelfuzz::Check(out[length] == '\0');
    std::free(out);
}

bool sHoldsKeyword(std::string_view value)
{
    std::string lowered(value);
    for (char& c : lowered)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lowered.find("charset") != std::string::npos || lowered.find("http-equiv") != std::string::npos ||
           lowered.find("content-type") != std::string::npos;
}

void sMeta(const char* data, u32 size)
{
    const char* value = nullptr;
    u32 valueLength = 0;
    QELMailPeekHTMLCharsetTag(data, size, &value, &valueLength);
    if (value == nullptr)
        return;
    qelfuzz::Check(value >= data && value + valueLength <= data + size);

    auto inPlace = std::make_unique<char[]>(size);
    std::memcpy(inPlace.get(), data, size);
    QELMailSetHTMLCharsetTagUTF8(inPlace.get(), size);

    const char* name = size % 2 ? "utf-8" : "windows-1252";
    char* html = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(html, data, size);
    u32 length = size;
    qelfuzz::Check(QELMailSetHTMLCharsetTag(&html, &length, name) == 0);
    qelfuzz::Check(length == size - valueLength + std::strlen(name) || strncasecmp(value, name, valueLength) == 0);
    // The tag grows by at most 7 bytes; the reader takes tags of up to 511.
    const char* after = nullptr;
    u32 afterLength = 0;
    QELMailPeekHTMLCharsetTag(html, length, &after, &afterLength);
    if (!sHoldsKeyword(std::string_view(value, valueLength)) && size < 400)
        qelfuzz::Check(after && afterLength == std::strlen(name) && strncasecmp(after, name, afterLength) == 0);
    std::free(html);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    // Exact size: a read past the end is seen by the sanitizer.
    auto copy = std::make_unique<char[]>(size ? size : 1);
    std::memcpy(copy.get(), bytes, size);
    const char* data = copy.get();
    const u32 length = static_cast<u32>(size);

    qelfuzz::Check(QELMailParseHTML(data, length, sText, sTag, nullptr) == 0);
    const char* body = nullptr;
    u32 bodyLength = 0;
    QELMailFindHTMLBody(data, length, &body, &bodyLength);
    qelfuzz::Check(body >= data && body + bodyLength <= data + length);
    sProduce(QELMailExtractTextFromHTML, data, length);
    sProduce(QELMailUnescapeHTML, data, length);
    sProduce(QELMailEscapeForHTML, data, length);
    sProduce(QELHTMLEscapeNonASCIICharacters, data, length);
    sMeta(data, length);
    return 0;
}
