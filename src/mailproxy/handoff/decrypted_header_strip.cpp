// Both forms of removing a forged "X-QEL-Tesserand-Decrypted" header: through
// the mail tree, and by a scan of the header lines that needs no parse and
// so also serves a message that fails to parse.
#include "mailproxy/handoff/decrypted_header_strip.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/log/logging.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mailproxy/common/mail_context.h"

namespace {

constexpr char kDecryptedMarker[] = "X-QEL-Tesserand-Decrypted";

struct MessageDeleter {
    void operator()(QELMailMessage* message) const { QELMailDeleteMessage(message); }
};

struct IOVecData {
    QELIOVec vector{};
    ~IOVecData() { QELFreeIOVecData(&vector); }
};

bool sBlank(u8 c)
{
    return c == ' ' || c == '\t';
}

u8 sLower(u8 c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<u8>(c - 'A' + 'a') : c;
}

// Whether the line [begin, end) starts with the marker's name and a colon.
bool sIsMarkerLine(const u8* begin, const u8* end)
{
    constexpr size_t kNameLength = sizeof kDecryptedMarker - 1;
    if (static_cast<size_t>(end - begin) <= kNameLength)
        return false;
    for (size_t i = 0; i < kNameLength; ++i)
        if (sLower(begin[i]) != sLower(static_cast<u8>(kDecryptedMarker[i])))
            return false;
    const u8* p = begin + kNameLength;
    while (p < end && sBlank(*p))
        ++p;
    return p < end && *p == ':';
}

// One past the LF that ends the line starting at `from`, or `end`.
const u8* sLineEnd(const u8* from, const u8* end)
{
    const void* lf = std::memchr(from, '\n', static_cast<size_t>(end - from));
    return lf != nullptr ? static_cast<const u8*>(lf) + 1 : end;
}

bool sIsEmptyLine(const u8* begin, const u8* end)
{
    const size_t size = static_cast<size_t>(end - begin);
    return (size == 1 && begin[0] == '\n') || (size == 2 && begin[0] == '\r' && begin[1] == '\n');
}

} // namespace

QELError QELProxyMailStripXQELTesserandDecryptedHeader(QELProxyContext* context, const u8* message, u32 length,
                                                       u8** copy, u32* copyLength)
{
    if (copy != nullptr)
        *copy = nullptr;
    if (copyLength != nullptr)
        *copyLength = 0;
    if (QELProxyMailContextOf(context) == nullptr || copy == nullptr || copyLength == nullptr ||
        (message == nullptr && length > 0))
        return QELProxyLogResult(kQELError_BadParameters, "QELProxyMailStripXQELTesserandDecryptedHeader");
    if (length == 0)
        return 0;
    QELMailMessage* parsed = nullptr;
    QELError err = QELMailNewMessageFromData(context->sdkContext, message, length, nullptr, 0, &parsed);
    const std::unique_ptr<QELMailMessage, MessageDeleter> tree(parsed);
    if (err != 0)
        return QELProxyLogResult(err, "QELProxyMailStripXQELTesserandDecryptedHeader parse");
    if (QELMailDeleteHeader(QELMailPeekMessageHeaders(tree.get()), kDecryptedMarker) == 0)
        return 0;
    IOVecData written;
    err = QELMailAppendMessageToIOVec(&written.vector, tree.get(), 0, 0);
    if (err == 0)
        err = QELIOVecClaimData(&written.vector, copy, copyLength);
    return QELProxyLogResult(err, "QELProxyMailStripXQELTesserandDecryptedHeader write");
}

QELError QELProxyMailStripXQELTesserandDecryptedLines(const u8* message, u32 length, u8** copy, u32* copyLength)
{
    if (copy != nullptr)
        *copy = nullptr;
    if (copyLength != nullptr)
        *copyLength = 0;
    if (copy == nullptr || copyLength == nullptr || (message == nullptr && length > 0))
        return QELProxyLogResult(kQELError_BadParameters, "QELProxyMailStripXQELTesserandDecryptedLines");
    if (length == 0)
        return 0;
    const u8* const end = message + length;
    u8* out = nullptr;  // made at the first dropped line
    size_t written = 0;
    const u8* kept = message;  // the first byte not yet copied to `out`
    bool dropping = false;
    for (const u8* line = message; line < end;) {
        const u8* next = sLineEnd(line, end);
        if (sIsEmptyLine(line, next))
            break;
        const bool continuation = sBlank(*line);
        if (!continuation)
            dropping = sIsMarkerLine(line, next);
        if (dropping) {
            if (out == nullptr && (out = static_cast<u8*>(std::malloc(length))) == nullptr)
                return QELProxyLogResult(kQELError_OutOfMemory, "QELProxyMailStripXQELTesserandDecryptedLines");
            std::memcpy(out + written, kept, static_cast<size_t>(line - kept));
            written += static_cast<size_t>(line - kept);
            kept = next;
        }
        line = next;
    }
    if (out == nullptr)
        return 0;
    std::memcpy(out + written, kept, static_cast<size_t>(end - kept));
    written += static_cast<size_t>(end - kept);
    *copy = out;
    *copyLength = static_cast<u32>(written);
    return 0;
}
