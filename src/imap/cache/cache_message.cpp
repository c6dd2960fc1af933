// A message entry: its three decoded parts, their flags and the dirty rules.
#include "QELerrors.h"
#include "imap/cache/imap_cache.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/exception.h"

namespace QELProxy {

IMAPCacheMessage::IMAPCacheMessage(IMAPCacheMailbox* mailbox, unsigned int uid)
    : mailbox_(mailbox), uid_(uid)
{
}

bool IMAPCacheMessage::PeekBody(const unsigned char** data, unsigned long* length)
{
    if (data == nullptr || length == nullptr)
        return false;
    IMAPCacheMutex lock(MailboxLock(), true);
    *length = body_.length();
    *data = body_.data();
    return body_.held();
}

bool IMAPCacheMessage::PeekPart(QELProxyContext* context, const IMAPCachePart& part,
                                const bool& persisted, const unsigned char** data,
                                unsigned long* length)
{
    if (data == nullptr || length == nullptr)
        return false;
    *data = nullptr;
    *length = 0;
    IMAPCacheMutex lock(MailboxLock(), true);
    if (persisted && !part.held() && !mailbox_->faulty_) {
        try {
            mailbox_->Deserialize(context, 0);
        } catch (...) {
            mailbox_->faulty_ = true;
        }
    }
    if (!part.held() || part.length() == 0)
        return false;
    *data = part.data();
    *length = part.length();
    return true;
}

bool IMAPCacheMessage::PeekEnvelope(QELProxyContext* context, const unsigned char** data,
                                    unsigned long* length)
{
    return PeekPart(context, envelope_, envelopePersisted_, data, length);
}

bool IMAPCacheMessage::PeekBodystructure(QELProxyContext* context, const unsigned char** data,
                                         unsigned long* length)
{
    return PeekPart(context, bodystructure_, bodystructurePersisted_, data, length);
}

void IMAPCacheMessage::SwapPart(QELProxyContext* context, IMAPCachePart& mine,
                                IMAPCachePart& part)
{
    mine.swap(part);
    AdjustMemory(context, (long long)mine.heldLength() - (long long)part.heldLength());
}

void IMAPCacheMessage::SwapRawBody(QELProxyContext* context, IMAPCachePart& part)
{
    IMAPCacheMutex lock(MailboxLock(), true);
    SwapPart(context, body_, part);
    // Dropping the bytes but keeping the length leaves the message clean.
    if (!dirty_)
        dirty_ = body_.length() != part.length();
    UpdateAgeIndex(0);
}

void IMAPCacheMessage::SwapRawEnvelope(QELProxyContext* context, IMAPCachePart& part,
                                       unsigned char persisted)
{
    IMAPCacheMutex lock(MailboxLock(), true);
    SwapPart(context, envelope_, part);
    envelopePersisted_ = persisted != 0;
    if (!dirty_)
        dirty_ = envelope_.held();
    UpdateAgeIndex(0);
}

void IMAPCacheMessage::SwapRawBodystructure(QELProxyContext* context, IMAPCachePart& part,
                                            unsigned char persisted)
{
    IMAPCacheMutex lock(MailboxLock(), true);
    SwapPart(context, bodystructure_, part);
    bodystructurePersisted_ = persisted != 0;
    if (!dirty_)
        dirty_ = bodystructure_.held();
    UpdateAgeIndex(0);
}

void IMAPCacheMessage::SetDirty(unsigned char dirty)
{
    IMAPCacheMutex lock(MailboxLock(), true);
    dirty_ = dirty != 0;
    UpdateAgeIndex(0);
}

void IMAPCacheMessage::SetEnvelopeCached(unsigned char cached)
{
    IMAPCacheMutex lock(MailboxLock(), true);
    envelopePersisted_ = cached != 0;
    UpdateAgeIndex(0);
}

void IMAPCacheMessage::SetBodystructureCached(unsigned char cached)
{
    IMAPCacheMutex lock(MailboxLock(), true);
    bodystructurePersisted_ = cached != 0;
    UpdateAgeIndex(0);
}

bool IMAPCacheMessage::IsBodyCleanable() const
{
    return body_.held();
}

bool IMAPCacheMessage::IsEnvelopeCleanable() const
{
    return envelope_.held() && ((envelopePersisted_ && !dirty_) || mailbox_->doomed_);
}

bool IMAPCacheMessage::IsBodystructureCleanable() const
{
    return bodystructure_.held() && ((bodystructurePersisted_ && !dirty_) || mailbox_->doomed_);
}

void IMAPCacheMessage::UpdateTimestamp()
{
    IMAPCacheMutex lock(MailboxLock(), true);
    timestamp_ = mailbox_->Site()->GetNextTimestamp();
    mailbox_->UpdateTimestamp(timestamp_);
    UpdateAgeIndex(0);
}

void IMAPCacheMessage::Release()
{
    mailbox_->ReleaseMessage(this);
}

uint64_t IMAPCacheMessage::Timestamp() const
{
    IMAPCacheMutex lock(MailboxLock(), true);
    return timestamp_;
}

uint64_t IMAPCacheMessage::MemoryCharged() const
{
    IMAPCacheMutex lock(MailboxLock(), true);
    return memoryCharged_;
}

IMAPCacheWhichIndex IMAPCacheMessage::Index() const
{
    IMAPCacheMutex lock(MailboxLock(), true);
    return index_;
}

uint32_t IMAPCacheMessage::ReferenceCount() const
{
    IMAPCacheMutex lock(MailboxLock(), true);
    return referenceCount_;
}

bool IMAPCacheMessage::IsDirty() const
{
    IMAPCacheMutex lock(MailboxLock(), true);
    return dirty_;
}

bool IMAPCacheMessage::IsDoomed() const
{
    IMAPCacheMutex lock(MailboxLock(), true);
    return doomed_;
}

bool IMAPCacheMessage::IsEnvelopePersisted() const
{
    IMAPCacheMutex lock(MailboxLock(), true);
    return envelopePersisted_;
}

bool IMAPCacheMessage::IsBodystructurePersisted() const
{
    IMAPCacheMutex lock(MailboxLock(), true);
    return bodystructurePersisted_;
}

} // namespace QELProxy
