// Loading and saving through the host: a new user's secrets, a mailbox's
// record, the deletion of records, and the saving of the whole tree.
#include <cstring>
#include <string>

#include "QELsdk.h"
#include "core/log/logging.h"
#include "core/service/proxy_context.h"
#include "imap/cache/imap_cache.h"
#include "imap/cache/imap_cache_io.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

void sFreeHostCopy(void* block)
{
    QELFreeData(block);
}

// Sets a busy flag and puts its previous value back on every path.
class BusyScope {
public:
    explicit BusyScope(bool& busy) noexcept : busy_(busy), before_(busy) { busy_ = true; }
    ~BusyScope() { busy_ = before_; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
    bool before_;
};

// Puts the mailbox's dirty flag back unless the host took the record: what
// the record would have held is still unsaved, and a later save (LOGOUT, a
// purge, the shutdown) must try again.
class DirtyUntilStored {
public:
    explicit DirtyUntilStored(bool& dirty) noexcept : dirty_(dirty) {}
    ~DirtyUntilStored()
    {
        if (!stored_)
            dirty_ = true;
    }
    DirtyUntilStored(const DirtyUntilStored&) = delete;
    DirtyUntilStored& operator=(const DirtyUntilStored&) = delete;
    void Stored() noexcept { stored_ = true; }

private:
    bool& dirty_;
    bool stored_ = false;
};

// 32 random bytes as 64 lowercase hexadecimal digits, in secure memory.
IMAPCacheSecret sHexSecret(const unsigned char* bytes)
{
    IMAPCacheSecret hex(kIMAPCacheSecretSize);
    sWriteHex(hex.data(), bytes, kIMAPCacheSecretSize / 2);
    return hex;
}

bool sNoHandler(const QELProxyContext* context)
{
    return context == nullptr || context->handler == nullptr;
}

} // namespace

void IMAPCacheUser::Deserialize(QELProxyContext* context)
{
    // A private server's users never fetch or store secrets, so nothing of
    // them is ever loaded or persisted; nor is anything without a host.
    if (server_->IsPrivate() || sNoHandler(context))
        return;
    try {
        IMAPCacheReader reader(context, this);
        unsigned char* data = nullptr;
        unsigned long length = 0;
        reader.FetchUserSecret(&data, &length);
        reader.Adopt(data, length, sFreeHostCopy);
        ReadSecretRecord(reader);
        return;
    } catch (const QELException& e) {
        // The host asks that no new secrets be made in this run.
        if (e.code() == kQELError_UserAbort)
            return;
    } catch (...) {
    }
    MakeSecrets(context);
}

void IMAPCacheUser::MakeSecrets(QELProxyContext* context)
{
    // Half for the passphrase, half for the record-name key.
    IMAPCacheSecret random(kIMAPCacheSecretSize);
    QEL_THROW_IF_ERROR("IMAPCacheUser::MakeSecrets",
                       QELContextGetRandomBytes(context->sdkContext, random.data(),
                                                u32(random.size())));
    IMAPCacheSecret passphrase = sHexSecret(random.data());
    IMAPCacheSecret key = sHexSecret(random.data() + kIMAPCacheSecretSize / 2);
    try {
        IMAPCacheWriter writer(context, this, 1);
        writer.WriteBytes(reinterpret_cast<const unsigned char*>(kIMAPCacheMagic),
                          kIMAPCacheMagicSize);
        writer.WriteSecureString(passphrase);
        writer.WriteSecureString(key);
        writer.StoreUserSecret(writer.Data(), writer.Used());
    } catch (...) {
        // Secrets the host does not keep would name records no later run
        // could find: the user goes without.
        return;
    }
    IMAPCacheMutex lock(&server_->lock_, true);
    passphrase_.swap(passphrase);
    recordNameKey_.swap(key);
}

void IMAPCacheUser::DeleteRecordOf(QELProxyContext* context,
                                   const std::string& mailboxName) noexcept
{
    try {
        IMAPCacheIO io(context, this, mailboxName);
        io.DeleteRecord();
    } catch (...) {
        // A record the host keeps on is only unreachable garbage.
    }
}

bool IMAPCacheMailbox::NeedsFullLoadBeforeSave() const
{
    for (const auto& [uid, message] : messages_) {
        if ((message->envelopePersisted_ && !message->envelope_.held()) ||
            (message->bodystructurePersisted_ && !message->bodystructure_.held()))
            return true;
    }
    return false;
}

bool IMAPCacheMailbox::AnyMessageDirty() const
{
    for (const auto& [uid, message] : messages_) {
        if (message->dirty_)
            return true;
    }
    return false;
}

void IMAPCacheMailbox::Deserialize(QELProxyContext* context, unsigned char indexOnly)
{
    _qelProxyLogDebug(context, "cache: deserializing mailbox %s in user %s in server %s (%s)",
                      sEscapeString(name_).c_str(), sEscapeString(user_->Name()).c_str(),
                      sEscapeString(user_->Server()->Name()).c_str(),
                      indexOnly != 0 ? "index" : "full");
    IMAPCacheMutex lock(&lock_, true);
    BusyScope busy(busy_);
    IMAPCacheReader record(context, this);
    unsigned char* data = nullptr;
    unsigned long length = 0;
    record.FetchRecord(&data, &length);
    record.Adopt(data, length, sFreeHostCopy);
    ReadRecord(context, record, indexOnly);
}

void IMAPCacheMailbox::Serialize(QELProxyContext* context)
{
    const std::string mailboxName = sEscapeString(name_);
    const std::string userName = sEscapeString(user_->Name());
    const std::string serverName = sEscapeString(user_->Server()->Name());
    _qelProxyLogDebug(context, "cache: serializing mailbox %s in user %s in server %s",
                      mailboxName.c_str(), userName.c_str(), serverName.c_str());
    IMAPCacheMutex lock(&lock_, true);
    const bool wasDirty = dirty_;
    dirty_ = false;
    BusyScope busy(busy_);
    if (doomed_ || (!wasDirty && !AnyMessageDirty()))
        return;
    DirtyUntilStored untilStored(dirty_);
    // A part a purge dropped is read back, so that the record keeps it.
    if (NeedsFullLoadBeforeSave()) {
        try {
            Deserialize(context, 0);
        } catch (...) {
        }
    }
    IMAPCacheWriter record(context, this);
    WriteRecord(context, record);
    try {
        record.StoreRecord(record.Data(), record.Used(), QELGetTime());
    } catch (...) {
        if (!faulty_)
            _qelProxyLogDebug(context, "cache: cannot persist mailbox %s in user %s in server %s",
                              mailboxName.c_str(), userName.c_str(), serverName.c_str());
        faulty_ = true;
        return;
    }
    untilStored.Stored();
    faulty_ = false;
}

void IMAPCacheUser::Serialize(QELProxyContext* context)
{
    // The release after each save needs the context.
    if (context == nullptr)
        QEL_THROW("IMAPCacheUser::Serialize", kQELError_BadParameters);
    _qelProxyLogDebug(context, "cache: serializing user %s in server %s",
                      sEscapeString(name_).c_str(), sEscapeString(server_->Name()).c_str());
    IMAPCacheMutex lock(&lock_, true);
    for (auto it = mailboxes_.begin(); it != mailboxes_.end();) {
        IMAPCacheMailbox* mailbox = it->second;
        // The reference keeps the entry in the map while the lock is out.
        ++mailbox->referenceCount_;
        IMAPCacheSite::AddHeld(server_);
        lock.Unlock();
        try {
            mailbox->Serialize(context);
        } catch (...) {
        }
        lock.Lock();
        ++it;
        try {
            ReleaseMailbox(context, mailbox);
        } catch (...) {
        }
    }
}

void IMAPCacheServer::Serialize(QELProxyContext* context)
{
    IMAPCacheMutex lock(&lock_, true);
    for (auto it = users_.begin(); it != users_.end();) {
        IMAPCacheUser* user = it->second;
        ++user->referenceCount_;
        IMAPCacheSite::AddHeld(this);
        lock.Unlock();
        try {
            user->Serialize(context);
        } catch (...) {
        }
        lock.Lock();
        ++it;
        try {
            ReleaseUser(context, user);
        } catch (...) {
        }
    }
}

void IMAPCacheSite::Serialize(QELProxyContext* context)
{
    IMAPCacheMutex lock(&serverLock_, true);
    for (auto it = servers_.begin(); it != servers_.end();) {
        IMAPCacheServer* server = it->second;
        ++server->referenceCount_;
        AddHeld(server);
        lock.Unlock();
        try {
            server->Serialize(context);
        } catch (...) {
        }
        lock.Lock();
        ++it;
        try {
            ReleaseServer(context, server);
        } catch (...) {
        }
    }
}

} // namespace QELProxy
