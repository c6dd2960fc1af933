// The two age indexes. They order messages from least to most recently
// used: index 1 those holding a part that may be dropped now, index 2 those
// whose parts would first have to be saved. The charging and the purge that
// walks them: imap_cache_quota.cpp.
#include "imap/cache/imap_cache.h"

namespace QELProxy {

void IMAPCacheSite::UpdateAgeIndex(IMAPCacheMessage* message, IMAPCacheWhichIndex* which,
                                   IMAPCacheAgeIndex::iterator* position,
                                   IMAPCacheWhichIndex newIndex)
{
    IMAPCacheMutex lock(&ageIndexLock_, true);
    if (*which == kIMAPCacheIndexCleanable)
        ageIndex1_.erase(*position);
    else if (*which == kIMAPCacheIndexUnpersisted)
        ageIndex2_.erase(*position);
    *which = kIMAPCacheIndexNone;
    if (newIndex == kIMAPCacheIndexCleanable)
        *position = ageIndex1_.emplace(message->timestamp_, message).first;
    else if (newIndex == kIMAPCacheIndexUnpersisted)
        *position = ageIndex2_.emplace(message->timestamp_, message).first;
    *which = newIndex;
}

void IMAPCacheMessage::UpdateAgeIndex(unsigned char remove)
{
    if (mailbox_ == nullptr)
        return;
    IMAPCacheWhichIndex wanted = kIMAPCacheIndexNone;
    if (remove == 0) {
        if (IsBodyCleanable() || IsEnvelopeCleanable() || IsBodystructureCleanable())
            wanted = kIMAPCacheIndexCleanable;
        else if (bodystructure_.held() || envelope_.held())
            wanted = kIMAPCacheIndexUnpersisted;
    }
    if (wanted == index_ && (wanted == kIMAPCacheIndexNone || indexedTimestamp_ == timestamp_))
        return;
    mailbox_->Site()->UpdateAgeIndex(this, &index_, &indexPosition_, wanted);
    indexedTimestamp_ = timestamp_;
}

} // namespace QELProxy
