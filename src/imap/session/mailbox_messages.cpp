// The shadow's per-message knowledge: UIDs (fetched from the server in
// windows when unknown), sizes, the search marks and the cache's verdicts.
#include <cstdlib>
#include <memory>

#include "core/service/tuning_options.h"
#include "imap/cache/imap_cache.h"
#include "imap/cache/uid_set.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/mailbox_journal.h"

namespace QELProxy {

namespace {

// The sequence numbers from first to last whose UID is unknown, as set text.
std::string sUnknownWindow(IMAPMailbox& mailbox, uint32_t first, uint32_t last)
{
    UIDSet unknown;
    uint32_t uid = 0;
    for (uint32_t seq = first; seq <= last; ++seq)
        if (!mailbox.GetMessageUIDNoFetch(seq, uid))
            unknown.Insert(seq);
    unsigned char* text = nullptr;
    unsigned long length = 0;
    unknown.Write(&text, &length);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(text, &std::free);
    return std::string(reinterpret_cast<const char*>(text), length);
}

} // namespace

bool IMAPMailbox::IsMessageHeaderChecked(uint32_t seq)
{
    const bool checked = (PeekMessageByIndex(seq).flags & kHeaderChecked) != 0;
    return checked || proxyDisabled_;
}

bool IMAPMailbox::IsMessageBodyChecked(uint32_t seq)
{
    const bool checked = (PeekMessageByIndex(seq).flags & kBodyChecked) != 0;
    return checked || proxyDisabled_;
}

uint32_t IMAPMailbox::GetMessageSize(uint32_t seq)
{
    const uint32_t size = PeekMessageByIndex(seq).size;
    if (size != 0)
        return size;
    const int32_t guess = QELProxyGetEsotericOption(kQELProxyOption_MsgSizeGuess);
    return guess > 0 ? static_cast<uint32_t>(guess) : 0;
}

void IMAPMailbox::SetMessageUID(uint32_t seq, uint32_t uid)
{
    IMAPShadowMessage& record = PeekMessageByIndex(seq);
    if ((record.flags & kUIDKnown) != 0) {
        if (record.uid != uid)
            QELException::Throw("IMAPMailbox::SetMessageUID", __LINE__, kQELError_BadParameters,
                                "redefining an existing UID value.");
        return;
    }
    record.uid = uid;
    record.flags |= kUIDKnown;
    // A shadow the cache could not be bound to classifies nothing.
    if (cache_ != nullptr && (cache_->IsUIDKnownQEL(uid) || cache_->IsUIDKnownNonQEL(uid)))
        record.flags |= kHeaderChecked | kBodyChecked;
}

bool IMAPMailbox::GetMessageUIDNoFetch(uint32_t seq, uint32_t& uid)
{
    const IMAPShadowMessage& record = PeekMessageByIndex(seq);
    const bool known = (record.flags & kUIDKnown) != 0;
    uid = known ? record.uid : 0;
    return known;
}

uint32_t IMAPMailbox::GetMessageUID(uint32_t seq)
{
    uint32_t uid = 0;
    if (GetMessageUIDNoFetch(seq, uid))
        return uid;
    MailboxJournalNote("GetMessageUID");

    const int32_t option = QELProxyGetEsotericOption(kQELProxyOption_UidClump);
    const uint32_t clump = option > 0 ? static_cast<uint32_t>(option) : 0;
    const uint32_t half = clump / 2;
    const uint32_t count = GetCount();
    const uint32_t first = seq > half ? seq - half : 1;
    const uint32_t last = clump <= count && first <= count - clump ? first + clump : count;
    const std::string set = sUnknownWindow(*this, first, last);

    if (proxy_.internalFETCHRunning)
        QEL_THROW("IMAPMailbox::GetMessageUID", kQELError_InternalError);
    const bool sizes = QELProxyGetEsotericOption(kQELProxyOption_PrefetchSizes) != 0;
    proxy_.Send_InternalFETCH(false, set + (sizes ? " (UID RFC822.SIZE)" : " UID"));

    if (!GetMessageUIDNoFetch(seq, uid))
        QELException::Throw("IMAPMailbox::GetMessageUID", __LINE__, kQELError_Unknown,
                            "Index->UID lookup internal fetch did not find UID.");
    return uid;
}

uint32_t IMAPMailbox::GetMessageIndex(uint32_t uid, uint32_t low, uint32_t high,
                                      unsigned long* below, unsigned long* above)
{
    if (GetCount() == 0)
        return 0;
    if (below != nullptr)
        *below = 0;
    if (above != nullptr)
        *above = 0;
    // Signed, so that hi = mid - 1 below position 1 cannot wrap.
    int64_t lo = low;
    int64_t hi = high;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const uint32_t found = GetMessageUID(static_cast<uint32_t>(mid));
        if (found > uid) {
            hi = mid - 1;
        } else if (found < uid) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            lo = mid + 1;
        }
    }
    if (below != nullptr)
        *below = static_cast<unsigned long>(lo - 1);
    if (above != nullptr)
        *above = static_cast<unsigned long>(hi + 1);
    return lo == hi + 2 ? static_cast<uint32_t>(hi + 1) : 0;
}

int IMAPMailbox::GetMessageStatusByIndex(uint32_t seq)
{
    if (proxyDisabled_)
        return kStatusPlain;
    const uint32_t uid = GetMessageUID(seq);
    const IMAPShadowMessage& record = PeekMessageByIndex(seq);
    if ((record.flags & kIgnored) != 0)
        return kStatusPlain;
    IMAPCacheMailbox& cache = GetCache();
    if (cache.IsUIDKnownQEL(uid))
        return kStatusEncoded;
    if (cache.IsUIDKnownNonQEL(uid))
        return kStatusPlain;
    if ((record.flags & (kHeaderChecked | kBodyChecked)) != (kHeaderChecked | kBodyChecked))
        return kStatusUnknown;
    SetQELEncoded(seq, false);
    return kStatusPlain;
}

void IMAPMailbox::SetQELEncoded(uint32_t seq, bool encoded)
{
    IMAPShadowMessage& record = PeekMessageByIndex(seq);
    if ((record.flags & kUIDKnown) == 0)
        QELException::Throw("IMAPMailbox::SetQELEncoded", __LINE__, kQELError_InternalError,
                            "called with unknown UID.");
    if ((record.flags & kIgnored) != 0)
        return;
    record.flags |= kHeaderChecked | kBodyChecked;
    const uint32_t uid = record.uid;
    IMAPCacheMailbox& cache = GetCache();
    if (encoded) {
        if (cache.IsUIDKnownNonQEL(uid))
            cache.DeleteMessage(uid);
        cache.AddKnownQELUID(&proxy_.mailContext->header, uid);
    } else {
        if (cache.IsUIDKnownQEL(uid))
            cache.DeleteMessage(uid);
        cache.AddKnownNonQELUID(uid);
    }
}

} // namespace QELProxy
