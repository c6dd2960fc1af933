// A mailbox node: its message entries and its known-plain UIDs.
#include <cstdlib>
#include <string>

#include "QELerrors.h"
#include "core/log/logging.h"
#include "imap/cache/imap_cache.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/exception.h"

namespace QELProxy {

IMAPCacheMailbox::IMAPCacheMailbox(IMAPCacheUser* user, std::string name,
                                   unsigned int uidValidity, bool sizePadded)
    : sizePadded_(sizePadded), user_(user), name_(std::move(name)), uidValidity_(uidValidity),
      knownPlain_(std::make_shared<UIDSet>())
{
    sInitMutex(&lock_, CacheLockRank::Mailbox);
}

IMAPCacheMailbox::~IMAPCacheMailbox()
{
    while (!messages_.empty()) {
        IMAPCacheMessage* message = messages_.begin()->second;
        DeintegrateMessage(message);
        delete message;
    }
    if (lockHeld_)
        CacheMutexUnlock(&lock_);
    sDestroyMutex(&lock_);
}

bool IMAPCacheMailbox::IsUIDKnownQEL(unsigned int uid)
{
    IMAPCacheMutex lock(&lock_, true);
    return messages_.count(uid) != 0;
}

bool IMAPCacheMailbox::IsUIDKnownNonQEL(unsigned int uid)
{
    // Under the lock: a search moves the set's cursor.
    IMAPCacheMutex lock(&lock_, true);
    return knownPlain_->Find(uid);
}

void IMAPCacheMailbox::AddKnownQELUID(QELProxyContext* context, unsigned int uid)
{
    IMAPCacheMutex lock(&lock_, true);
    if (messages_.count(uid) != 0)
        return;
    auto* message = new IMAPCacheMessage(this, uid);
    try {
        IntegrateMessage(context, message);
    } catch (...) {
        delete message;
        throw;
    }
}

void IMAPCacheMailbox::AddKnownNonQELUID(unsigned int uid)
{
    IMAPCacheMutex lock(&lock_, true);
    knownPlain_->Insert(uid);
    dirty_ = true;
}

IMAPCacheMessage* IMAPCacheMailbox::AddAndAcquireMessage(
    QELProxyContext* context, unsigned char* body, unsigned long bodyLength,
    unsigned char* envelope, unsigned long envelopeLength, unsigned char* bodystructure,
    unsigned long bodystructureLength, unsigned int uid, bool create)
{
    if (context == nullptr || (body != nullptr && bodyLength == 0) ||
        (envelope != nullptr && envelopeLength == 0) ||
        (bodystructure != nullptr && bodystructureLength == 0))
        QEL_THROW("IMAPCacheMailbox::AddAndAcquireMessage", kQELError_BadParameters);
    // From here on the parts are ours, whatever happens; what they hold at
    // the end (parts not taken, or the parts they replaced) is freed.
    IMAPCachePart newBody = IMAPCachePart::Adopt(body, bodyLength);
    IMAPCachePart newEnvelope = IMAPCachePart::Adopt(envelope, envelopeLength);
    IMAPCachePart newBodystructure = IMAPCachePart::Adopt(bodystructure, bodystructureLength);
    IMAPCacheMutex lock(&lock_, true);
    IMAPCacheMessage* message = nullptr;
    auto found = messages_.find(uid);
    if (found != messages_.end()) {
        message = found->second;
        message->UpdateTimestamp();
    } else {
        if (!create)
            return nullptr;
        message = new IMAPCacheMessage(this, uid);
        try {
            IntegrateMessage(context, message);
        } catch (...) {
            delete message;
            throw;
        }
    }
    if (message->referenceCount_ != 0) {
        _qelProxyLogDebug(context,
                          "cache: unable to update referenced message in mailbox %s in user %s "
                          "in server %s",
                          sEscapeString(name_).c_str(), sEscapeString(user_->name_).c_str(),
                          sEscapeString(user_->server_->Name()).c_str());
    } else {
        // Held while the swaps run, so that a purge they start skips it.
        message->referenceCount_ = 1;
        try {
            if (body != nullptr)
                message->SwapRawBody(context, newBody);
            if (envelope != nullptr)
                message->SwapRawEnvelope(context, newEnvelope, 0);
            if (bodystructure != nullptr)
                message->SwapRawBodystructure(context, newBodystructure, 0);
        } catch (...) {
            message->referenceCount_ = 0;
            throw;
        }
        message->referenceCount_ = 0;
    }
    ++message->referenceCount_;
    IMAPCacheSite::AddHeld(user_->server_);
    return message;
}

void sMessageRelease(IMAPCacheMessage* message) noexcept
{
    if (message != nullptr)
        QELProxySwallowAll([message] { message->Release(); });
}

std::shared_ptr<IMAPCacheMessage> IMAPCacheMailbox::AddAndAcquireMessage_shared(
    QELProxyContext* context, unsigned char* body, unsigned long bodyLength,
    unsigned char* envelope, unsigned long envelopeLength, unsigned char* bodystructure,
    unsigned long bodystructureLength, unsigned int uid, bool create)
{
    IMAPCacheMessage* message =
        AddAndAcquireMessage(context, body, bodyLength, envelope, envelopeLength, bodystructure,
                             bodystructureLength, uid, create);
    return std::shared_ptr<IMAPCacheMessage>(message, sMessageRelease);
}

void IMAPCacheMailbox::DeleteMessage(unsigned int uid)
{
    IMAPCacheMutex lock(&lock_, true);
    knownPlain_->Remove(uid);
    auto found = messages_.find(uid);
    if (found == messages_.end())
        return;
    IMAPCacheMessage* message = found->second;
    if (message->referenceCount_ == 0)
        RemoveMessage(message);
    else
        message->doomed_ = true;
}

void IMAPCacheMailbox::ReleaseMessage(IMAPCacheMessage* message)
{
    if (message == nullptr || message->mailbox_ != this)
        QEL_THROW("IMAPCacheMailbox::ReleaseMessage", kQELError_BadParameters);
    IMAPCacheServer* server = user_->Server();
    {
        IMAPCacheMutex lock(&lock_, true);
        if (message->referenceCount_ == 0)
            QEL_THROW("IMAPCacheMailbox::ReleaseMessage", kQELError_BadParameters);
        if (--message->referenceCount_ == 0 && message->doomed_)
            RemoveMessage(message);
    }
    IMAPCacheSite::DropHeld(server);
}

void IMAPCacheMailbox::Release(QELProxyContext* context)
{
    user_->ReleaseMailbox(context, this);
}

void IMAPCacheMailbox::IntegrateMessage(QELProxyContext* context, IMAPCacheMessage* message)
{
    if (message == nullptr || message->mailbox_ != this)
        QEL_THROW("IMAPCacheMailbox::IntegrateMessage", kQELError_BadParameters);
    IMAPCacheMutex lock(&lock_, true);
    if (!messages_.emplace(message->uid_, message).second)
        QEL_THROW("IMAPCacheMailbox::IntegrateMessage", kQELError_BadParameters);
    try {
        message->UpdateTimestamp();
        message->AdjustMemory(context, (long long)message->body_.heldLength());
    } catch (...) {
        DeintegrateMessage(message);
        throw;
    }
}

void IMAPCacheMailbox::DeintegrateMessage(IMAPCacheMessage* message)
{
    IMAPCacheMutex lock(&lock_, true);
    message->AdjustMemory(nullptr, -(long long)message->memoryCharged_);
    message->UpdateAgeIndex(1);
    messages_.erase(message->uid_);
}

void IMAPCacheMailbox::RemoveMessage(IMAPCacheMessage* message) noexcept
{
    if (message->envelopePersisted_ || message->bodystructurePersisted_)
        dirty_ = true;
    QELProxySwallowAll([&] { DeintegrateMessage(message); });
    delete message;
}

void IMAPCacheMailbox::SetDoomed() noexcept
{
    IMAPCacheMutex lock(&lock_, true);
    doomed_ = true;
}

void IMAPCacheMailbox::UpdateTimestamp(unsigned long long timestamp)
{
    if (timestamp == 0)
        timestamp = Site()->GetNextTimestamp();
    timestamp_.store(timestamp, std::memory_order_relaxed);
    user_->UpdateTimestamp(timestamp);
}

std::string IMAPCacheMailbox::MakeIDString(const unsigned char* name, unsigned long length,
                                           unsigned int uidValidity)
{
    std::string id(reinterpret_cast<const char*>(name), name != nullptr ? length : 0);
    id += '_';
    id += std::to_string(uidValidity);
    return id;
}

std::string IMAPCacheMailbox::GetIDString() const
{
    return MakeIDString(reinterpret_cast<const unsigned char*>(name_.data()), name_.size(),
                        uidValidity_);
}

uint32_t IMAPCacheMailbox::ReferenceCount() const
{
    IMAPCacheMutex lock(&user_->lock_, true);
    return referenceCount_;
}

bool IMAPCacheMailbox::IsDoomed() const
{
    IMAPCacheMutex lock(&lock_, true);
    return doomed_;
}

bool IMAPCacheMailbox::IsDirty() const
{
    IMAPCacheMutex lock(&lock_, true);
    return dirty_;
}

bool IMAPCacheMailbox::IsFaulty() const
{
    IMAPCacheMutex lock(&lock_, true);
    return faulty_;
}

size_t IMAPCacheMailbox::MessageCount() const
{
    IMAPCacheMutex lock(&lock_, true);
    return messages_.size();
}

std::string IMAPCacheMailbox::KnownPlainText() const
{
    IMAPCacheMutex lock(&lock_, true);
    unsigned char* text = nullptr;
    unsigned long length = 0;
    knownPlain_->Write(&text, &length);
    std::string result(reinterpret_cast<const char*>(text), length);
    std::free(text);
    return result;
}

} // namespace QELProxy
