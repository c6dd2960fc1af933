// RFC 2231 encoding of a parameter value; see rfc2231_encode.h.
#include "mail/edit/rfc2231_encode.h"
#include "mail/codec/charset_convert.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree_support.h"

#include "QELerrors.h"
#include "core/log/logging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qelmail;

namespace {

// The value in the target charset (the UTF-8 bytes themselves for UTF-8).
QELError sConvert(const char* charset, const char* value, std::string& out)
{
    if (CaseEqual(charset, "UTF-8")) {
        out = value;
        return 0;
    }
    u8* converted = nullptr;
    u32 length = 0;
    const QELError error = QELMailConvertCharacters("UTF-8", charset, reinterpret_cast<const u8*>(value),
                                                    static_cast<u32>(std::strlen(value)), &converted, &length, 0);
    if (error)
        return error;
    out.assign(reinterpret_cast<const char*>(converted), length);
    std::free(converted);
    return 0;
}

// The segments of the extended form: charset'language' and the bytes as
// %XX, a segment taking bytes while its length plus 2 stays below the
// capacity. The capacity is computed signed: a long name must not turn it
// into a huge unsigned number.
std::vector<std::string> sSegments(const char* name, const char* charset, const char* language,
                                   const std::string& value)
{
    const std::int64_t nameLength = static_cast<std::int64_t>(std::strlen(name));
    const std::int64_t prefixLength =
        static_cast<std::int64_t>(std::strlen(charset) + std::strlen(language)) + 2;
    const std::int64_t capacity = std::max<std::int64_t>(66 - nameLength, std::max<std::int64_t>(30, prefixLength));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> segments;
    if (value.empty())
        return segments;
    segments.push_back(std::string(charset) + "'" + language + "'");
    for (unsigned char c : value) {
        if (static_cast<std::int64_t>(segments.back().size()) + 2 >= capacity)
            segments.emplace_back();
        std::string& segment = segments.back();
        segment += '%';
        segment += kHex[c >> 4];
        segment += kHex[c & 15];
    }
    return segments;
}

QELError sTellPart(QELMailHeader* header)
{
    return header->list ? QELMailPartHeaderChanged(header->list->part, header->name.c_str()) : QELError{0};
}

} // namespace

QELError QELMailRFC2231Encode(QELMailHeader* header, const char* name, const char* charset, const char* language,
                              const char* valueUTF8)
{
    if (header == nullptr || name == nullptr || charset == nullptr || valueUTF8 == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailRFC2231Encode bad parameters");
    return Guard([&]() -> QELError {
        std::string value;
        if (QELError error = sConvert(charset, valueUTF8, value))
            return QELProxyLogResult(error, "QELMailRFC2231Encode convert");
        if (CaseEqual(charset, "US-ASCII") && language == nullptr &&
            std::strlen(name) + value.size() + 8 <= 76)
            return QELMailSetHeaderParameter(header, name, value.c_str(), 0, 1);
        const std::vector<std::string> segments = sSegments(name, charset, language ? language : "", value);
        // The part learns the new value once, after the last piece: decoding
        // it after every piece would be quadratic in its length.
        for (size_t i = 0; i < segments.size(); ++i) {
            const std::string segmentName = std::string(name) + "*" + std::to_string(i) + "*";
            if (QELError error = QELMailSetHeaderParameterQuietInt(header, segmentName.c_str(),
                                                                   segments[i].c_str(), i == 0 ? 0 : 1, 0)) {
                (void)sTellPart(header);
                return QELProxyLogResult(error, "QELMailRFC2231Encode segment");
            }
        }
        return sTellPart(header);
    });
}
