// The secret list of OSCAR frames and the spans it names.
#include "im/oscar/oscar_secrets.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/journal/journal_traffic.h"
#include "core/log/log_levels.h"
#include "core/text/byte_order.h"
#include "im/oscar/oscar_wire.h"

namespace {

// Function-local: frames register from other files' static initialisers.
struct SecretList {
    std::mutex mutex;
    std::vector<const QELProxyOSCARSecretFrame*> frames;
};

SecretList& sList()
{
    static SecretList list;
    return list;
}

std::vector<const QELProxyOSCARSecretFrame*> sSnapshot()
{
    std::lock_guard lock(sList().mutex);
    return sList().frames;
}

bool sSecretType(const QELProxyOSCARSecretFrame& frame, u16 type)
{
    if (frame.mode == kOSCARSecret_AllValues)
        return true;
    const bool listed = std::find(frame.types, frame.types + frame.typeCount, type) !=
                        frame.types + frame.typeCount;
    return frame.mode == kOSCARSecret_AllBut ? !listed : listed;
}

// Withholds [from, to) of the arrived bytes.
void sAdd(std::vector<QELProxyLogSecretSpan>& spans, u32 from, u32 to)
{
    if (to > from)
        spans.push_back({from, to - from});
}

// The TLV values of a chain starting at `at`, up to `end` of `arrived`.
void sChainSpans(const QELProxyOSCARSecretFrame& frame, const u8* bytes, u32 at, u32 end,
                 u32 arrived, std::vector<QELProxyLogSecretSpan>& spans)
{
    while (at < end) {
        if (at + 4 > arrived) {
            sAdd(spans, at, arrived); // a TLV header still incomplete
            return;
        }
        const u16 type = QELEndianToUInt16(0, bytes + at);
        const u32 valueEnd = at + 4 + QELEndianToUInt16(0, bytes + at + 2);
        if (sSecretType(frame, type))
            sAdd(spans, at + 4, std::min({valueEnd, end, arrived}));
        at = valueEnd;
    }
}

} // namespace

void qelOSCARRegisterSecretFrame(const QELProxyOSCARSecretFrame* frame)
{
    SecretList& list = sList();
    std::lock_guard lock(list.mutex);
    if (frame != nullptr && std::find(list.frames.begin(), list.frames.end(), frame) == list.frames.end())
        list.frames.push_back(frame);
}

void qelOSCARUnregisterSecretFrame(const QELProxyOSCARSecretFrame* frame)
{
    SecretList& list = sList();
    std::lock_guard lock(list.mutex);
    list.frames.erase(std::remove(list.frames.begin(), list.frames.end(), frame), list.frames.end());
}

void qelOSCARFindSecretSpans(const u8* frame, u32 arrived, u8 side,
                             std::vector<QELProxyLogSecretSpan>& spans)
{
    // Only FLAPs carry credentials; the rest of the header is needed to tell.
    if (frame == nullptr || arrived <= kOSCARFlapHeaderSize || frame[0] != '*')
        return;
    std::vector<const QELProxyOSCARSecretFrame*> candidates;
    for (const QELProxyOSCARSecretFrame* entry : sSnapshot())
        if (entry->side == side && entry->channel == frame[1])
            candidates.push_back(entry);
    if (candidates.empty())
        return;
    const u32 end = std::min<u32>(arrived, kOSCARFlapHeaderSize + QELEndianToUInt16(0, frame + 4));
    u32 data = kOSCARFlapHeaderSize;
    const QELProxyOSCARSecretFrame* match = candidates.front();
    if (frame[1] == 2) {
        if (data + kOSCARSnacHeaderSize > end) {
            sAdd(spans, data, end); // the SNAC kind is not known yet
            return;
        }
        const u16 family = QELEndianToUInt16(0, frame + data);
        const u16 subtype = QELEndianToUInt16(0, frame + data + 2);
        const bool extended = (QELEndianToUInt16(0, frame + data + 4) & 0x8000) != 0;
        auto found = std::find_if(candidates.begin(), candidates.end(), [&](auto* entry) {
            return entry->family == family && entry->subtype == subtype;
        });
        if (found == candidates.end())
            return;
        match = *found;
        data += kOSCARSnacHeaderSize;
        if (extended) {
            if (data + 2 > end) {
                sAdd(spans, data, end);
                return;
            }
            data += 2 + QELEndianToUInt16(0, frame + data);
        }
    }
    u32 offset = match->chainOffset;
    if (match->findChainOffset != nullptr &&
        (data > end || !match->findChainOffset(frame + data, end - data, &offset))) {
        sAdd(spans, std::min(data, end), end);
        return;
    }
    sChainSpans(*match, frame, data + offset, end, arrived, spans);
}

void qelOSCARMarkSecrets(const u8* frame, u32 length, u8 side)
{
    std::vector<QELProxyLogSecretSpan> spans;
    qelOSCARFindSecretSpans(frame, length, side, spans);
    for (const QELProxyLogSecretSpan& span : spans)
        QELProxyJournalMarkSecret(frame + span.offset, span.length);
}

void qelOSCARLogTraffic(QELProxyContext* context, u8 direction, u16 streamKind, const u8* frame,
                        u32 from, u32 count, u8 side)
{
    if (QELProxyEffectiveLogLevel(context) < kQELProxyLogLevel_DebugData)
        return;
    static const char* const kNames[] = {"?", "read from client", "write to client",
                                         "read from server", "write to server"};
    const char* name = kNames[direction <= 4 ? direction : 0];
    if (direction == kQELProxyDirection_ToClient) {
        _qelProxyLogDebugData(context, "OSCAR %s (stream %u): %u bytes", name,
                              static_cast<u32>(streamKind), count);
        return;
    }
    std::vector<QELProxyLogSecretSpan> spans;
    qelOSCARFindSecretSpans(frame, from + count, side, spans);
    for (QELProxyLogSecretSpan& span : spans) {
        // Offsets relative to the logged bytes, clipped to them.
        const u32 begin = std::max(span.offset, from);
        const u32 end = std::max(begin, span.offset + span.length);
        span = {begin - from, end - begin};
    }
    char label[96];
    std::snprintf(label, sizeof label, "OSCAR %s (stream %u, %u bytes): ", name,
                  static_cast<u32>(streamKind), count);
    _qelProxyLogDebugDataRedacted(context, label, frame + from, count, spans);
}
