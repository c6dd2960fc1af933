// Records of the shadow mailbox got on demand: a missing UID is fetched by
// the proxy itself, for one message or for a window around it, and the
// first and last message are preloaded. The arguments are built in growable
// strings: a large window of scattered missing UIDs writes a long set.
#include "mailproxy/imap4/imap4_shadow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "core/service/tuning_options.h"
#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

namespace {

constexpr char kSizeAndUID[] = " (UID RFC822.SIZE)";
constexpr char kUIDOnly[] = " UID";

void sNote(const QELProxyIMAP4Context& imap, const char* text)
{
    if (QELDBG_Procs() != nullptr && imap.mail.header.journalNode != 0)
        QELDBG_SetNote(imap.mail.header.journalNode, text);
}

bool sMissing(const QELProxyIMAP4MailboxMessage& record)
{
    return (record.flags & kQELProxyIMAP4Message_UIDKnown) == 0;
}

// "<number> (UID RFC822.SIZE)".
QELError sFetchOne(QELProxyIMAP4Context& imap, u32 index)
{
    char arguments[48];
    const int length = std::snprintf(arguments, sizeof arguments, "%u%s", index, kSizeAndUID);
    return QELProxyIMAP4FetchInternal(&imap, 0, arguments, static_cast<u32>(length));
}

// The records without UID from index - clump/2 (not below 1) to start +
// clump (not beyond the count), in one FETCH.
QELError sFetchWindow(QELProxyIMAP4Context& imap, u32 index)
{
    const i32 option = QELProxyGetEsotericOption(kQELProxyOption_UidClump);
    const u32 clump = option > 0 ? static_cast<u32>(option) : 0;
    const u32 count = QELProxyIMAP4CountShadowMessages(&imap.shadow);
    const u32 start = index > clump / 2 ? index - clump / 2 : 1;
    const u32 end = static_cast<u32>(std::min<u64>(static_cast<u64>(start) + clump, count));
    QELProxyTree* missing = nullptr;
    QELProxyTreeInit(&missing);
    QELError err = kQELError_NoErr;
    for (u32 n = start; n <= end && err == kQELError_NoErr; ++n) {
        // The peek before this call left the store compact, so message n is
        // slot n - 1; read directly, without a journal node per record.
        if (sMissing(imap.shadow.messages[n - 1]))
            err = QELProxyIMAP4IDMapAdd(&missing, n);
    }
    char* set = nullptr;
    if (err == kQELError_NoErr)
        err = QELProxyIMAP4IDMapToSequenceSet(&missing, &set);
    QELProxyIMAP4IDMapFree(&missing);
    if (err != kQELError_NoErr || set == nullptr)
        return err;
    const char* items = QELProxyGetEsotericOption(kQELProxyOption_PrefetchSizes) != 0
                            ? kSizeAndUID
                            : kUIDOnly;
    const size_t setLength = std::strlen(set);
    const size_t itemsLength = std::strlen(items);
    auto* arguments = static_cast<char*>(std::malloc(setLength + itemsLength + 1));
    if (arguments == nullptr) {
        std::free(set);
        return kQELError_OutOfMemory;
    }
    std::memcpy(arguments, set, setLength);
    std::memcpy(arguments + setLength, items, itemsLength + 1);
    std::free(set);
    err = QELProxyIMAP4FetchInternal(&imap, 0, arguments,
                                     static_cast<u32>(setLength + itemsLength));
    std::free(arguments);
    return err;
}

} // namespace

QELError QELProxyIMAP4GetShadowMessage(QELProxyIMAP4Context* imap,
                                       QELProxyIMAP4MailboxMessage** out, u32 index, u8 rule)
{
    QELError err = QELProxyIMAP4PeekShadowMessage(imap, out, index);
    if (err != kQELError_NoErr || !sMissing(**out))
        return err;
    switch (rule) {
    case kQELProxyIMAP4Access_NoFetch:
        _qelProxyLogDebug(&imap->mail.header, "Recursive internal fetch, UID of %d remains unknown.",
                          static_cast<int>(index));
        sNote(*imap, "Internal fetch required, but not allowed here!");
        return kQELError_InternalError;
    case kQELProxyIMAP4Access_FetchOne:
        err = sFetchOne(*imap, index);
        break;
    case kQELProxyIMAP4Access_FetchWindow:
        err = sFetchWindow(*imap, index);
        break;
    default:
        return kQELError_NoErr;
    }
    if (err != kQELError_NoErr) {
        *out = nullptr;
        return err;
    }
    // The replies may have moved the records: look again.
    return QELProxyIMAP4PeekShadowMessage(imap, out, index);
}

QELError QELProxyIMAP4FetchInternal(QELProxyIMAP4Context* imap, u8 uid, const char* arguments,
                                    u32 length)
{
    if (imap == nullptr || arguments == nullptr)
        return kQELError_BadParameters;
    if (imap->internalFetchActive != 0) {
        sNote(*imap, "Not prepared for recursive internal fetch!");
        return kQELError_InternalError;
    }
    imap->internalFetchActive = 1;
    const QELError err = QELProxyIMAP4SendTaggedCommandToServer(
        imap, 0, nullptr, nullptr, "%sFETCH %b\r\n", uid != 0 ? "UID " : "", arguments, length);
    imap->internalFetchActive = 0;
    return err;
}

QELError QELProxyIMAP4PreloadIDMapMinimal(QELProxyIMAP4Context* imap)
{
    if (imap == nullptr)
        return kQELError_BadParameters;
    const u32 count = QELProxyIMAP4CountShadowMessages(&imap->shadow);
    if (count == 0)
        return kQELError_NoErr;
    auto needed = [imap](u32 index) {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        return QELProxyIMAP4PeekShadowMessage(imap, &record, index) == kQELError_NoErr &&
               (record->uid == 0 || record->size == 0);
    };
    const bool last = needed(count);
    const bool first = needed(1);
    char arguments[64];
    int length = 0;
    if (first && last && count > 1)
        length = std::snprintf(arguments, sizeof arguments, "1,%u%s", count, kSizeAndUID);
    else if (first || last)
        length = std::snprintf(arguments, sizeof arguments, "%u%s", first ? 1u : count,
                               kSizeAndUID);
    if (length <= 0)
        return kQELError_NoErr;
    return QELProxyIMAP4FetchInternal(imap, 0, arguments, static_cast<u32>(length));
}

QELError QELProxyIMAP4FindShadowMessageWithUID(QELProxyIMAP4Context* imap, u32 low, u32 high,
                                               u32 uid, u32* below, u32* above, u8* found)
{
    if (imap == nullptr)
        return kQELError_BadParameters;
    i64 lo = low;
    i64 hi = high;
    while (lo <= hi) {
        const i64 mid = (lo + hi) / 2;
        QELProxyIMAP4MailboxMessage* record = nullptr;
        const QELError err = QELProxyIMAP4GetShadowMessage(imap, &record, static_cast<u32>(mid),
                                                           kQELProxyIMAP4Access_FetchWindow);
        if (err != kQELError_NoErr)
            return err;
        const u32 known = record->uid;
        if (uid <= known)
            hi = mid - 1;
        if (uid >= known)
            lo = mid + 1;
    }
    if (below != nullptr)
        *below = static_cast<u32>(lo - 1);
    if (above != nullptr)
        *above = static_cast<u32>(hi + 1);
    if (found != nullptr)
        *found = lo - hi == 2 ? 1 : 0;
    return kQELError_NoErr;
}
