// Adding the conversation banner to a message and dotting out copies of it.
#include "im/oscar/oscar_banner.h"

#include <cstring>

#include "QELsdk.h"

#include "core/service/proxy_context.h"
#include "core/text/byte_order.h"

namespace {

constexpr std::string_view kBanner =
    "<BR>________________________<BR><FONT COLOR=\"#000000\" FACE=\"Arial\" SIZE=1>"
    "Conversation encrypted by </FONT><B><FONT COLOR=\"#163064\" FACE=\"Arial Black\" "
    "LANG=\"0\" SIZE=1>QEL</FONT></B><FONT COLOR=\"#163064\" FACE=\"Arial\" SIZE=1> "
    "Korvane</FONT>";
static_assert(kBanner.size() == 238);

constexpr std::string_view kClosingUpper = "</BODY></HTML>";
constexpr std::string_view kClosingLower = "</body></html>";
constexpr u32 kHeader = 4; // character set and subset
constexpr u16 kCharsetUCS2 = 2;

u8 sLower(u8 c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<u8>(c + ('a' - 'A')) : c;
}

u16 sCharset(const u8* message, u32 length)
{
    return length >= 2 ? QELEndianToUInt16(0, message) : 0;
}

// Writes ASCII text as 8-bit or UTF-16BE bytes; the bytes written.
u32 sPut(u8* to, std::string_view text, bool wide)
{
    if (!wide) {
        std::memcpy(to, text.data(), text.size());
        return static_cast<u32>(text.size());
    }
    for (size_t i = 0; i < text.size(); ++i) {
        to[2 * i] = 0;
        to[2 * i + 1] = static_cast<u8>(text[i]);
    }
    return static_cast<u32>(2 * text.size());
}

// Whether the ASCII text is at `at`, as 8-bit bytes (case ignored when
// asked) or as UTF-16BE (exact, or ASCII case ignored).
bool sMatches(const u8* at, std::string_view text, bool wide, bool ignoreCase)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const u8 want = static_cast<u8>(text[i]);
        const u8 got = wide ? at[2 * i + 1] : at[i];
        if (wide && at[2 * i] != 0)
            return false;
        if (ignoreCase ? sLower(got) != sLower(want) : got != want)
            return false;
    }
    return true;
}

// The offset of the first match of the text from `from` on (even offsets
// only when wide), or `length` when there is none.
u32 sFind(const u8* message, u32 length, std::string_view text, bool wide, bool ignoreCase,
          u32 from = kHeader)
{
    const u32 size = static_cast<u32>(text.size()) * (wide ? 2 : 1);
    const u32 step = wide ? 2 : 1;
    for (u32 at = from; at <= length && length - at >= size; at += step) {
        if (sMatches(message + at, text, wide, ignoreCase))
            return at;
    }
    return length;
}

} // namespace

std::string_view qelOSCARConversationBanner()
{
    return kBanner;
}

QELError qelOSCARAddConversationBanner(QELProxyContext* context, const u8* message, u32 length,
                                       u8** out, u32* outLength)
{
    if (context == nullptr || out == nullptr || outLength == nullptr ||
        (message == nullptr && length != 0))
        return kQELError_BadParameters;
    *out = nullptr;
    *outLength = 0;
    const bool wide = sCharset(message, length) == kCharsetUCS2;
    const u32 bannerSize = static_cast<u32>(kBanner.size()) * (wide ? 2 : 1);
    if (length > 0xFFFFu - bannerSize)
        return kQELError_BadParameters;
    u32 at = length;
    if (wide) {
        at = sFind(message, length, kClosingLower, true, false);
        if (at == length)
            at = sFind(message, length, kClosingUpper, true, false);
    } else {
        at = sFind(message, length, kClosingUpper, false, true);
    }
    const u32 newLength = length + bannerSize;
    // Secure memory: the block holds the user's text before it is protected.
    auto* block = static_cast<u8*>(
        QELNewSecureData(QELPeekContextMemoryMgr(context->sdkContext), newLength, 0));
    if (block == nullptr)
        return kQELError_OutOfMemory;
    std::memset(block, 0, newLength);
    if (length != 0)
        std::memcpy(block, message, at);
    u32 used = at + sPut(block + at, kBanner, wide);
    // The tags found are replaced by upper-case ones after the banner; what
    // followed them is not kept.
    if (at != length)
        sPut(block + used, kClosingUpper, wide);
    *out = block;
    *outLength = newLength;
    return kQELError_NoErr;
}

u32 qelOSCARDotConversationBanners(u8* message, u32 length)
{
    if (message == nullptr)
        return 0;
    const bool wide = sCharset(message, length) == kCharsetUCS2;
    const u32 size = static_cast<u32>(kBanner.size()) * (wide ? 2 : 1);
    u32 copies = 0;
    for (u32 at = sFind(message, length, kBanner, wide, true); at != length;
         at = sFind(message, length, kBanner, wide, true, at + size)) {
        u8* copy = message + at;
        if (wide) {
            for (u32 i = 0; i < size; i += 2) {
                copy[i] = 0;
                copy[i + 1] = '.';
            }
        } else {
            std::memset(copy, '.', size);
        }
        ++copies;
    }
    return copies;
}
