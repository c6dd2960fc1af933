// Decoding quoted strings.
#include "imap/commands/decode_quoted.h"

#include <cstdlib>
#include <string_view>

#include "core/log/logging.h"
#include "imap/frame/exception.h"

namespace {

// The unescaped content of `text`, written to `out` (room for text.size()
// bytes); its length.
size_t sUnescape(std::string_view text, u8* out)
{
    if (!text.empty() && text.front() == '"') {
        // A lone quote has no closing one to drop: nothing is left.
        text = text.size() < 2 ? std::string_view() : text.substr(1, text.size() - 2);
    }
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (++i == text.size())
                break;
        }
        out[n++] = static_cast<u8>(text[i]);
    }
    return n;
}

QELError sDecode(const u8* bytes, u32 length, u8** out, u32* outLength)
{
    if ((bytes == nullptr && length != 0) || out == nullptr || outLength == nullptr)
        return kQELError_BadParameters;
    *out = nullptr;
    *outLength = 0;
    if (length == 0)
        return kQELError_NoErr;
    auto* buffer = static_cast<u8*>(std::malloc(length));
    if (buffer == nullptr)
        return kQELError_OutOfMemory;
    const size_t n = sUnescape({reinterpret_cast<const char*>(bytes), length}, buffer);
    if (n == 0) {
        std::free(buffer);
        return kQELError_NoErr;
    }
    *out = buffer;
    *outLength = static_cast<u32>(n);
    return kQELError_NoErr;
}

} // namespace

QELError QELProxyNewIMAP4DecodeQuoted(const u8* bytes, u32 length, u8** out, u32* outLength)
{
    return QELProxyLogResult(sDecode(bytes, length, out, outLength), "ProxyLib error: imap18");
}

namespace QELProxy {

std::string QELProxyNewIMAP4DecodeQuoted_string(const std::string& text)
{
    std::string result(text.size(), '\0');
    const size_t n = sUnescape(text, reinterpret_cast<u8*>(result.data()));
    result.resize(n);
    return result;
}

} // namespace QELProxy
