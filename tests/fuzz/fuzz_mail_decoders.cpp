// Fuzz target for the mail codecs: everything that reads text from a peer
// (Base64, quoted-printable, RFC 2047 words, charset conversion) must
// survive any input, and the encoders must round-trip whatever they get.
#include "mail/codec/base64.h"
#include "mail/codec/charset_convert.h"
#include "mail/codec/decoded_text.h"
#include "mail/codec/quoted_printable.h"
#include "mail/codec/rfc2047.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void sCheck(bool ok)
{
    if (!ok)
        std::abort();
}

void sBase64(const char* data, u32 size)
{
    u8* bytes = nullptr;
    u32 length = 0;
    const QELError strict = QELMailBase64Decode(data, size, &bytes, &length);
    sCheck(strict == 0 || strict == -11976);
    sCheck((strict == 0) == (bytes != nullptr));
    std::free(bytes);
    const QELError partial = QELMailBase64DecodePartial(data, size, &bytes, &length);
    sCheck(partial == strict && bytes && bytes[length] == 0);
    std::free(bytes);

    char* text = nullptr;
    u32 textLength = 0;
    for (u8 lineBreaks : {0, 1}) {
        sCheck(QELMailBase64Encode(reinterpret_cast<const u8*>(data), size, lineBreaks, &text,
                                   &textLength) == 0);
        sCheck(QELMailBase64Decode(text, textLength, &bytes, &length) == 0);
        sCheck(length == size && std::memcmp(bytes, data, size) == 0);
        std::free(bytes);
        std::free(text);
    }
}

void sQuotedPrintable(const char* data, u32 size)
{
    u8* bytes = nullptr;
    u32 length = 0;
    sCheck(QELMailQuotedPrintableDecode(data, size, &bytes, &length) == 0);
    sCheck(length <= size && bytes[length] == 0);
    std::free(bytes);

    char* text = nullptr;
    u32 textLength = 0;
    sCheck(QELMailQuotedPrintableEncode(reinterpret_cast<const u8*>(data), size, &text,
                                        &textLength) == 0);
    sCheck(QELMailQuotedPrintableDecode(text, textLength, &bytes, &length) == 0);
    sCheck(length == size && std::memcmp(bytes, data, size) == 0);
    std::free(bytes);
    std::free(text);
}

void sHeader(const std::string& text)
{
    char* decoded = nullptr;
    const QELError err = QELMailRFC2047Decode(text.c_str(), &decoded);
    sCheck(err == 0 && decoded);
    std::free(decoded);
    char* charset = nullptr;
    u8 mixed = 0;
    sCheck(QELMailRFC2047GetCharset(text.c_str(), &charset, &mixed) == 0);
    std::free(charset);
    // Well-formed text that is encoded reads back the same once unfolded,
    // with CR and LF as spaces.
    std::string expected = text;
    QELMailDropInvalidUTF8(expected);
    if (expected != text)
        return;
    QELMailCleanDecodedText(expected);
    char* encoded = nullptr;
    if (QELMailRFC2047Encode(text.c_str(), &encoded, "utf-8") == 0) {
        std::string unfolded;
        for (const char* p = encoded; *p; ++p)
            if (*p != '\r' && *p != '\n')
                unfolded += *p;
        if (std::strcmp(encoded, text.c_str()) != 0 && QELMailRFC2047Decode(unfolded.c_str(), &decoded) == 0) {
            sCheck(expected == decoded);
            std::free(decoded);
        }
        std::free(encoded);
    }
}

void sConvert(const char* data, u32 size)
{
    static const char* const kPairs[][2] = {
        {"iso-2022-jp", "utf-8"}, {"shift_jis", "utf-8"}, {"utf-8", "iso-2022-jp"},
        {"utf-8", "shift_jis"},   {"gb2312", "utf-8"},   {"utf-7", "utf-8"},
    };
    for (const auto& pair : kPairs) {
        for (u8 ignore : {0, 1}) {
            u8* out = nullptr;
            u32 length = 0;
            const QELError err = QELMailConvertCharacters(
                pair[0], pair[1], reinterpret_cast<const u8*>(data), size, &out, &length, ignore);
            sCheck(err == 0 || err == -11937);
            sCheck((err == 0) == (out != nullptr));
            std::free(out);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    const u32 length = static_cast<u32>(size - 1);
    switch (data[0] % 4) {
    case 0:
        sBase64(text, length);
        break;
    case 1:
        sQuotedPrintable(text, length);
        break;
    case 2:
        sHeader(std::string(text, strnlen(text, length)));
        break;
    default:
        sConvert(text, length);
        break;
    }
    return 0;
}
