// The lines of a view's message that begin with "--", listed once, and the
// two delimiter searches of the multipart views over them.
#include "mail/mime/mime_delimiter_index.h"
#include "mail/mime/mime_records.h"
#include "mail/mime/mime_view_support.h"
#include "mail/grammar/rfc5322_char_classes.h"

#include "QELerrors.h"
#include "core/log/logging.h"

#include <algorithm>
#include <cstring>

using namespace qelmime;

namespace {

constexpr char kLineStart[] = "\r\n--";
constexpr u32 kLineStartLength = 4;
// Boundaries are at most 70 characters; a longer token is told apart by
// its first bytes and then compared in full.
constexpr size_t kFingerprintBytes = 72;

u32 sFingerprint(const u8* text, size_t length)
{
    u32 hash = 2166136261u;
    for (size_t i = 0; i < std::min(length, kFingerprintBytes); ++i)
        hash = (hash ^ text[i]) * 16777619u;
    return hash;
}

size_t sTokenLength(const u8* text, const u8* end)
{
    const u8* p = text;
    while (p < end && !IsSpace(*p))
        ++p;
    return static_cast<size_t>(p - text);
}

// Lists the next occurrence of "\r\n--" after what was scanned; false when
// none is left. The token scan and the next search never pass over a byte
// more than twice in all.
bool sScanNext(QELMIMEMessage* message)
{
    QELMIMEDelimiterIndex& index = message->delimiterIndex;
    if (index.scanned >= message->length)
        return false;
    const u8* base = message->data;
    const u8* end = base + message->length;
    const auto* hit = static_cast<const u8*>(
        memmem(base + index.scanned, message->length - index.scanned, kLineStart, kLineStartLength));
    if (hit == nullptr) {
        index.scanned = message->length;
        return false;
    }
    const u8* token = hit + kLineStartLength;
    const size_t length = sTokenLength(token, end);
    QELMIMEDelimiterLine line;
    line.offset = static_cast<u32>(hit - base);
    line.token = sFingerprint(token, length);
    const bool closes = length >= 2 && token[length - 2] == '-' && token[length - 1] == '-';
    line.tokenWithoutClose = closes ? sFingerprint(token, length - 2) : line.token;
    index.lines.push_back(line);  // may throw; nothing changed yet
    // The next occurrence cannot begin inside this one.
    index.scanned = line.offset + kLineStartLength;
    return true;
}

// Calls `visit` with the offset of each occurrence of "\r\n--" from `first`
// through `last`, in order, scanning further as needed, until it returns
// true. *hit is that offset, or UINT32_MAX when none was accepted.
template <class F>
QELError sVisitLines(QELMIMEMessage* message, u32 first, u32 last, u32* hit, F&& visit)
{
    *hit = UINT32_MAX;
    return GuardAlloc([&] {
        const auto& lines = message->delimiterIndex.lines;
        size_t i = static_cast<size_t>(
            std::lower_bound(lines.begin(), lines.end(), first,
                             [](const QELMIMEDelimiterLine& line, u32 offset) { return line.offset < offset; }) -
            lines.begin());
        for (;; ++i) {
            if (i == lines.size() && !sScanNext(message))
                return QELError{0};
            const QELMIMEDelimiterLine& line = lines[i];
            if (line.offset < first)
                continue;
            if (line.offset > last)
                return QELError{0};
            if (visit(line)) {
                *hit = line.offset;
                return QELError{0};
            }
        }
    });
}

bool sInMessage(const QELMIMEMessage* message, const u8* from, const u8* end)
{
    return message && from >= message->data && from <= end && end <= message->data + message->length;
}

} // namespace

QELError QELMIMEFindChildEndInt(QELMIMEMessage* message, const u8* start, const u8* end,
                                const std::string& delimiter, const u8** childEnd)
{
    *childEnd = end;
    if (!sInMessage(message, start, end) || delimiter.compare(0, kLineStartLength, kLineStart) != 0)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEFindChildEndInt range");
    if (static_cast<size_t>(end - start) < delimiter.size())
        return 0;
    const u8* base = message->data;
    const u8* boundary = reinterpret_cast<const u8*>(delimiter.data()) + kLineStartLength;
    const u32 fingerprint = sFingerprint(boundary, sTokenLength(boundary, boundary + delimiter.size() - kLineStartLength));
    // A delimiter must end by `end`; one ending in the last two bytes counts
    // whatever follows it.
    const u32 last = static_cast<u32>(end - base - delimiter.size());
    const u32 nearEnd = last >= 2 ? last - 2 : 0;
    u32 hit = 0;
    const QELError error = sVisitLines(message, static_cast<u32>(start - base), last, &hit, [&](const auto& line) {
        if (line.token != fingerprint && line.tokenWithoutClose != fingerprint && line.offset < nearEnd)
            return false;
        const u8* d = base + line.offset;
        if (std::memcmp(d, delimiter.data(), delimiter.size()) != 0)
            return false;
        const u8* after = d + delimiter.size();
        return after >= end || IsSpace(*after) || end - after <= 2 ||
               (after[0] == '-' && after[1] == '-' && IsSpace(after[2]));
    });
    if (error == 0 && hit != UINT32_MAX)
        *childEnd = base + hit;
    return error;
}

QELError QELMIMEFindDelimiterInt(QELMIMEMessage* message, const u8* from, const u8* end,
                                 const std::string& delimiter, const u8** found)
{
    *found = nullptr;
    if (!sInMessage(message, from, end) || delimiter.compare(0, kLineStartLength, kLineStart) != 0)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEFindDelimiterInt range");
    if (static_cast<size_t>(end - from) < delimiter.size())
        return 0;
    const u8* base = message->data;
    u32 hit = 0;
    const QELError error = sVisitLines(message, static_cast<u32>(from - base),
                                       static_cast<u32>(end - base - delimiter.size()), &hit,
                                       [&](const auto& line) {
                                           return std::memcmp(base + line.offset, delimiter.data(),
                                                              delimiter.size()) == 0;
                                       });
    if (error == 0 && hit != UINT32_MAX)
        *found = base + hit;
    return error;
}
