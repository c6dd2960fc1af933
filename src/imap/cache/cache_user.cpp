// A user node and its mailboxes: acquiring, releasing, deleting and
// replacing mailboxes.
#include <string>

#include "QELerrors.h"
#include "core/log/logging.h"
#include "imap/cache/imap_cache.h"
#include "imap/frame/exception.h"

namespace QELProxy {

IMAPCacheUser::IMAPCacheUser(IMAPCacheServer* server, std::string name)
    : name_(std::move(name)), server_(server)
{
    sInitMutex(&lock_, CacheLockRank::User);
}

IMAPCacheUser::~IMAPCacheUser()
{
    for (auto& [id, mailbox] : mailboxes_)
        delete mailbox;
    sDestroyMutex(&lock_);
}

IMAPCacheMailbox* IMAPCacheUser::AcquireMailbox(QELProxyContext* context,
                                                const unsigned char* name, unsigned long length,
                                                unsigned int uidValidity,
                                                unsigned char sizePadded)
{
    if (name == nullptr || length == 0)
        QEL_THROW("IMAPCacheUser::AcquireMailbox", kQELError_BadParameters);
    const std::string mailboxName(reinterpret_cast<const char*>(name), length);
    _qelProxyLogDebug(context, "cache: acquiring mailbox %s with UID %u in user %s in server %s",
                      sEscapeString(mailboxName).c_str(), uidValidity,
                      sEscapeString(name_).c_str(), sEscapeString(server_->name_).c_str());
    const std::string id = IMAPCacheMailbox::MakeIDString(name, length, uidValidity);
    IMAPCacheMutex lock(&lock_, true);
    auto found = mailboxes_.find(id);
    if (found == mailboxes_.end()) {
        auto* mailbox = new IMAPCacheMailbox(this, mailboxName, uidValidity, sizePadded != 0);
        try {
            // What a failed load added before failing stays.
            try {
                mailbox->Deserialize(context, 1);
            } catch (...) {
            }
            found = mailboxes_.emplace(id, mailbox).first;
        } catch (...) {
            DestroyMailbox(mailbox);
            throw;
        }
    }
    IMAPCacheMailbox* mailbox = found->second;
    mailbox->UpdateTimestamp(0);
    ++mailbox->referenceCount_;
    IMAPCacheSite::AddHeld(server_);
    return mailbox;
}

void IMAPCacheUser::ReleaseMailbox(QELProxyContext* context, IMAPCacheMailbox* mailbox)
{
    if (context == nullptr || mailbox == nullptr || mailbox->user_ != this)
        QEL_THROW("IMAPCacheUser::ReleaseMailbox", kQELError_BadParameters);
    _qelProxyLogDebug(context, "cache: releasing mailbox %s in user %s in server %s",
                      sEscapeString(mailbox->name_).c_str(), sEscapeString(name_).c_str(),
                      sEscapeString(server_->name_).c_str());
    {
        IMAPCacheMutex lock(&lock_, true);
        if (mailbox->referenceCount_ == 0)
            QEL_THROW("IMAPCacheUser::ReleaseMailbox", kQELError_BadParameters);
        if (--mailbox->referenceCount_ == 0 && mailbox->doomed_) {
            const std::string name = mailbox->name_;
            mailboxes_.erase(mailbox->GetIDString());
            if (!mailbox->lockHeld_) {
                CacheMutexLock(&mailbox->lock_);
                mailbox->lockHeld_ = true;
            }
            if (!HoldsMailboxNamed(name))
                DeleteRecordOf(context, name);
            DestroyMailbox(mailbox);
        }
    }
    IMAPCacheSite::DropHeld(server_);
}

void IMAPCacheUser::DeleteMailbox(QELProxyContext* context, const unsigned char* name,
                                  unsigned long length, unsigned char spare,
                                  unsigned int uidValidity)
{
    if (context == nullptr || name == nullptr || length == 0)
        QEL_THROW("IMAPCacheUser::DeleteMailbox", kQELError_BadParameters);
    const std::string mailboxName(reinterpret_cast<const char*>(name), length);
    IMAPCacheMutex lock(&lock_, true);
    bool remains = false;
    for (auto it = mailboxes_.begin(); it != mailboxes_.end();) {
        IMAPCacheMailbox* mailbox = it->second;
        if (mailbox->name_ != mailboxName) {
            ++it;
            continue;
        }
        const bool spared = spare != 0 && mailbox->uidValidity_ == uidValidity;
        if (spared || mailbox->referenceCount_ != 0) {
            if (!spared)
                mailbox->SetDoomed();
            remains = true;
            ++it;
            continue;
        }
        it = mailboxes_.erase(it);
        DestroyMailbox(mailbox);
    }
    if (!remains)
        DeleteRecordOf(context, mailboxName);
}

void IMAPCacheUser::CheckMailboxUIDValidity(QELProxyContext* context, IMAPCacheMailbox** mailbox,
                                            unsigned int uidValidity)
{
    if (context == nullptr || mailbox == nullptr || *mailbox == nullptr ||
        (*mailbox)->user_ != this)
        QEL_THROW("IMAPCacheUser::CheckMailboxUIDValidity", kQELError_BadParameters);
    IMAPCacheMailbox* old = *mailbox;
    if (old->uidValidity_ == uidValidity)
        return;
    _qelProxyLogDebug(context,
                      "cache: UIDVALIDITY changed for mailbox %s (%u to %u) in user %s in server %s",
                      sEscapeString(old->name_).c_str(), old->uidValidity_, uidValidity,
                      sEscapeString(name_).c_str(), sEscapeString(server_->name_).c_str());
    // The caller's reference goes with the old mailbox; this one keeps the
    // tree until the call is done.
    IMAPCacheSite::AddHeld(server_);
    struct Pin {
        IMAPCacheServer* server;
        ~Pin() { IMAPCacheSite::DropHeld(server); }
    } pin{server_};
    IMAPCacheMutex lock(&lock_, true);
    const std::string name = old->name_;
    const bool sizePadded = old->sizePadded_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    ReleaseMailbox(context, old);
    *mailbox = nullptr;
    DeleteMailbox(context, bytes, name.size(), 1, uidValidity);
    *mailbox = AcquireMailbox(context, bytes, name.size(), uidValidity, sizePadded);
}

void IMAPCacheUser::UpdateTimestamp(unsigned long long timestamp)
{
    if (timestamp == 0)
        timestamp = server_->site_->GetNextTimestamp();
    timestamp_.store(timestamp, std::memory_order_relaxed);
}

void IMAPCacheUser::Release(QELProxyContext* context)
{
    server_->ReleaseUser(context, this);
}

uint32_t IMAPCacheUser::ReferenceCount() const
{
    IMAPCacheMutex lock(&server_->lock_, true);
    return referenceCount_;
}

bool IMAPCacheUser::HasSecrets() const
{
    IMAPCacheMutex lock(&server_->lock_, true);
    return !recordNameKey_.empty() && !passphrase_.empty();
}

void IMAPCacheUser::DestroyMailbox(IMAPCacheMailbox* mailbox) noexcept
{
    // Locked for the destruction, so that no purge is inside it meanwhile;
    // its destructor unlocks.
    if (!mailbox->lockHeld_) {
        CacheMutexLock(&mailbox->lock_);
        mailbox->lockHeld_ = true;
    }
    delete mailbox;
}

bool IMAPCacheUser::HoldsMailboxNamed(const std::string& name) const
{
    for (const auto& [id, mailbox] : mailboxes_) {
        if (mailbox->name_ == name)
            return true;
    }
    return false;
}

} // namespace QELProxy
