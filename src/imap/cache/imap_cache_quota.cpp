// The memory quota: every change of held bytes is charged to the site, and
// the thread whose charge takes the total over the quota purges the cache
// down to the quota less its margin, least recently used first. A purge
// drops what can be got again (bodies keep their size, parts already in the
// mailbox's record) and saves a mailbox whose unsaved parts are the oldest
// by far, so that they become droppable. It never touches a referenced
// message or a busy mailbox, and never waits for another mailbox's lock.
//
// Two costs are accepted. The memory lock is held for the whole purge,
// across the host's record store of any save, so every thread that charges
// memory meanwhile waits for the host. And a save that fails after it wrote
// the record but before the host stored it has already marked the written
// parts persisted, so the purge drops them and they are decrypted again
// when next wanted.
#include <atomic>
#include <cstdint>

#include "core/log/logging.h"
#include "imap/cache/cache_quota.h"
#include "imap/cache/imap_cache.h"

namespace QELProxy {

namespace {

// A save of B's mailbox wins over dropping A's parts once B's data is this
// many times older.
constexpr uint64_t kSaveAgeFactor = 20;

void sSaveMailbox(IMAPCacheMailbox* mailbox, QELProxyContext* context)
{
    mailbox->Serialize(context);
}

std::atomic<IMAPCachePurgeSave> gPurgeSave{sSaveMailbox};

// Set for the purge's duration: a charge made by the purge itself, or by
// another thread meanwhile, does not start another.
class PurgingFlag {
public:
    explicit PurgingFlag(bool& flag) noexcept : flag_(flag) { flag_ = true; }
    ~PurgingFlag() { flag_ = false; }
    PurgingFlag(const PurgingFlag&) = delete;
    PurgingFlag& operator=(const PurgingFlag&) = delete;

private:
    bool& flag_;
};

// quota - quota * percent / 100, truncated, without overflow for any quota
// and percent.
long long PurgeTarget(long long quota, unsigned long percent)
{
    const __int128 target = __int128(quota) - __int128(quota) * percent / 100;
    return target < INT64_MIN ? INT64_MIN : static_cast<long long>(target);
}

} // namespace

IMAPCachePurgeSave SetIMAPCachePurgeSave(IMAPCachePurgeSave save) noexcept
{
    return gPurgeSave.exchange(save != nullptr ? save : sSaveMailbox, std::memory_order_acq_rel);
}

void IMAPCacheSite::SetMemoryQuota(long long quota)
{
    IMAPCacheMutex lock(&memoryLock_, true);
    memoryQuota_ = quota < 0 ? 0 : quota;
}

void IMAPCacheSite::AdjustMemory(QELProxyContext* context, long long delta)
{
    Charge(context, delta, nullptr);
}

void IMAPCacheMessage::AdjustMemory(QELProxyContext* context, long long delta)
{
    if (mailbox_ == nullptr)
        return;
    // The message's share changes with the total, before any purge: an
    // exception out of the purge must not leave them apart, or removing the
    // message later would uncharge the wrong amount.
    mailbox_->Site()->Charge(context, delta, &memoryCharged_);
}

void IMAPCacheSite::Charge(QELProxyContext* context, long long delta, uint64_t* share)
{
    if (delta == 0)
        return;
    IMAPCacheMutex lock(&memoryLock_, true);
    memoryUsed_ += uint64_t(delta);
    if (share != nullptr)
        *share += uint64_t(delta);
    if (delta < 0 || purging_ || static_cast<int64_t>(memoryUsed_) <= memoryQuota_)
        return;
    Purge(context, delta);
}

void IMAPCacheSite::Purge(QELProxyContext* context, long long delta)
{
    PurgingFlag purging(purging_);
    const long long target = PurgeTarget(memoryQuota_, purgePercent_);
    while (static_cast<int64_t>(memoryUsed_) > target) {
        if (!PurgeRound(context)) {
            // The new data stays; a later charge tries again.
            _qelProxyLogStandard(context, "cache: violating memory quota for request size %d bytes",
                                 static_cast<int>(static_cast<int32_t>(uint32_t(delta))));
            return;
        }
    }
}

bool IMAPCacheSite::PurgeRound(QELProxyContext* context)
{
    IMAPCacheMutex ageLock(&ageIndexLock_, true);
    // Declared in this order so that B's mailbox is let go before A's, and
    // both before the age-index lock.
    IMAPCacheMutex lockA;
    IMAPCacheMutex lockB;
    IMAPCacheMessage* a = FindCandidate(ageIndex1_, true, lockA);
    // A save hands the record to the context's handler: no context, no save.
    IMAPCacheMessage* b = context != nullptr ? FindCandidate(ageIndex2_, false, lockB) : nullptr;
    if (a == nullptr && b == nullptr)
        return false;
    IMAPCacheMessage* chosen = a;
    if (b != nullptr) {
        if (a == nullptr) {
            chosen = b;
        } else {
            const uint64_t counter = PeekTimestampCounter();
            if (counter - b->timestamp_ >= kSaveAgeFactor * (counter - a->timestamp_))
                chosen = b;
        }
    }
    if (chosen == b && !b->mailbox_->doomed_)
        return SaveForPurge(context, b);
    DropCleanableParts(context, chosen);
    return true;
}

uint64_t IMAPCacheSite::PeekTimestampCounter()
{
    IMAPCacheMutex lock(&timestampLock_, true);
    return timestampCounter_;
}

IMAPCacheMessage* IMAPCacheSite::FindCandidate(IMAPCacheAgeIndex& index, bool cleanable,
                                               IMAPCacheMutex& lock)
{
    for (const auto& [timestamp, message] : index) {
        IMAPCacheMailbox* mailbox = message->mailbox_;
        lock.ChangeMutex(&mailbox->lock_);
        if (!lock.TryLock())
            continue;
        const bool wanted =
            cleanable ? message->IsBodyCleanable() || message->IsEnvelopeCleanable() ||
                            message->IsBodystructureCleanable()
                      : message->body_.held() || message->bodystructure_.held() ||
                            message->envelope_.held();
        if (!mailbox->busy_ && message->referenceCount_ == 0 && wanted)
            return message;
        lock.Unlock();
    }
    lock.ChangeMutex(nullptr);
    return nullptr;
}

void IMAPCacheSite::DropCleanableParts(QELProxyContext* context, IMAPCacheMessage* message)
{
    // A dropped body keeps its length, so the message stays clean and its
    // size known.
    if (message->IsBodyCleanable()) {
        IMAPCachePart lengthOnly = IMAPCachePart::LengthOnly(message->body_.length());
        message->SwapRawBody(context, lengthOnly);
    }
    if (message->IsBodystructureCleanable()) {
        IMAPCachePart none;
        message->SwapRawBodystructure(context, none, message->bodystructurePersisted_);
    }
    if (message->IsEnvelopeCleanable()) {
        IMAPCachePart none;
        message->SwapRawEnvelope(context, none, message->envelopePersisted_);
    }
}

bool IMAPCacheSite::SaveForPurge(QELProxyContext* context, IMAPCacheMessage* message)
{
    IMAPCacheMailbox* mailbox = message->mailbox_;
    bool freed = false;
    // An unpadded mailbox's record holds no bodystructures: dropping it is
    // the only way to be rid of it.
    if (!mailbox->sizePadded_ && message->bodystructure_.held()) {
        IMAPCachePart none;
        message->SwapRawBodystructure(context, none, 0);
        freed = true;
    }
    if (message->index_ == kIMAPCacheIndexNone)
        return true;
    const uint64_t timestamp = message->timestamp_;
    _qelProxyLogStandard(context, "cache: serializing a mailbox");
    try {
        gPurgeSave.load(std::memory_order_acquire)(mailbox, context);
    } catch (...) {
        // The save answers its own failures; the purge goes on.
    }
    // A save that marked nothing leaves the message where it was: another
    // round would choose it again for ever.
    return freed || message->index_ != kIMAPCacheIndexUnpersisted ||
           message->timestamp_ != timestamp;
}

} // namespace QELProxy
