// The process-wide IMAP message cache: site > server > user > mailbox (name
// and UIDVALIDITY) > message. For each encrypted message it keeps the
// decoded body, ENVELOPE and BODYSTRUCTURE; for each mailbox the UIDs known
// to be plain. Every IMAP4b session shares it.
//
// Nodes are acquired and released; reference counts record holders. Servers
// and users live as long as the site; a mailbox or message deleted while held
// is doomed and goes with its last release. Each node's lock guards its
// children's map and their reference counts; a mailbox's lock guards
// everything inside it. Lock order: cache_lock.h.
//
// Every caller reference on a node is also counted by the site, so that a
// site dropped while sessions still hold nodes is only detached, and the
// release of the last reference destroys it. A session without a server
// identity gets a private server node that no acquire can find and that
// goes with its last reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "QELproxy.h"
#include "imap/cache/cache_lock.h"
#include "imap/cache/cache_part.h"
#include "imap/cache/reference_tally.h"
#include "imap/cache/uid_set.h"

namespace QELProxy {

class IMAPCacheSite;
class IMAPCacheServer;
class IMAPCacheUser;
class IMAPCacheMailbox;
class IMAPCacheMessage;
class IMAPCacheIO;
class IMAPCacheReader;
class IMAPCacheWriter;

enum IMAPCacheWhichIndex : unsigned char {
    kIMAPCacheIndexNone = 0,
    kIMAPCacheIndexCleanable = 1,
    kIMAPCacheIndexUnpersisted = 2,
};
using IMAPCacheAgeIndex = std::map<uint64_t, IMAPCacheMessage*>;
using IMAPCacheSecret = Buffer<unsigned char, QELSecureAllocator>;

// The root; null until the cache is made and again after its cleanup.
extern std::atomic<IMAPCacheSite*> gQELProxyIMAPCacheSite;

// The printable form of a name in log lines: bytes 32 to 126 as they are,
// every other byte as a backslash and three octal digits.
std::string sEscapeString(const unsigned char* data, unsigned long length);
std::string sEscapeString(const std::string& text);

class IMAPCacheSite {
public:
    IMAPCacheSite(const IMAPCacheSite&) = delete;
    IMAPCacheSite& operator=(const IMAPCacheSite&) = delete;

    // The root; -12000 when there is none.
    static IMAPCacheSite* GetInstance();
    static void MakeSite(long long quota, unsigned long purgePercent, IMAPCacheSite** out);
    // Destroys the tree, or, while callers still hold nodes of it, detaches
    // it so that the last release destroys it. Null is ignored.
    static void DeleteSite(IMAPCacheSite* site);

    IMAPCacheServer* AcquireServer(QELProxyContext* context, const unsigned char* name,
                                   unsigned long length);
    // A new server node of its own for one session: never found by
    // AcquireServer, never loaded or persisted, gone with its last reference.
    IMAPCacheServer* AcquirePrivateServer(QELProxyContext* context);
    void ReleaseServer(QELProxyContext* context, IMAPCacheServer* server);
    unsigned long long GetNextTimestamp();

    // Under the memory lock; a negative quota is 0. Neither purges nor
    // checks what is held: the next positive charge does.
    void SetMemoryQuota(long long quota);
    // Charges a change of held bytes (negative: uncharges). A positive
    // charge that takes the total over the quota purges, through `context`
    // (which receives any record the purge saves; null only for negative
    // deltas).
    void AdjustMemory(QELProxyContext* context, long long delta);
    // Moves a message between the age indexes (under the age-index lock).
    void UpdateAgeIndex(IMAPCacheMessage* message, IMAPCacheWhichIndex* which,
                        IMAPCacheAgeIndex::iterator* position, IMAPCacheWhichIndex newIndex);

    // Saves every mailbox below.
    void Serialize(QELProxyContext* context);
    // Dumps the tree into the debug journal under the parent node; returns
    // the node made (0 for none).
    unsigned long long Log(unsigned long long parentNode);

    uint64_t MemoryUsed() const;
    long long MemoryQuota() const;
    unsigned long PurgePercent() const;
    size_t AgeIndexSize(IMAPCacheWhichIndex which) const;
    // References callers hold on nodes of this site.
    uint64_t HeldReferences() const noexcept { return held_.Held(); }
    size_t PrivateServerCount() const;

private:
    friend class IMAPCacheServer;
    friend class IMAPCacheUser;
    friend class IMAPCacheMailbox;
    friend class IMAPCacheMessage;

    IMAPCacheSite(long long quota, unsigned long purgePercent);
    ~IMAPCacheSite();

    // Counting of caller references (the server's and the site's).
    static void AddHeld(IMAPCacheServer* server) noexcept;
    static void DropHeld(IMAPCacheServer* server) noexcept;
    void DestroyPrivateServer(IMAPCacheServer* server) noexcept;
    // The charge, with the share of the message it belongs to (null: none)
    // changed in the same step; then the purge when it is due.
    void Charge(QELProxyContext* context, long long delta, uint64_t* share);
    // Purges under the held memory lock down to the quota less its margin.
    void Purge(QELProxyContext* context, long long delta);
    // One round: false when nothing could be dropped or saved.
    bool PurgeRound(QELProxyContext* context);
    // The oldest message of the index that a purge may work on now; its
    // mailbox stays locked through `lock`.
    IMAPCacheMessage* FindCandidate(IMAPCacheAgeIndex& index, bool cleanable,
                                    IMAPCacheMutex& lock);
    void DropCleanableParts(QELProxyContext* context, IMAPCacheMessage* message);
    // False when saving moved nothing out of the unsaved index.
    bool SaveForPurge(QELProxyContext* context, IMAPCacheMessage* message);
    // The timestamp the next message will get.
    uint64_t PeekTimestampCounter();

    friend struct IMAPCacheProbe; // tests look at the locks and the flag

    CacheMutex memoryLock_;
    uint64_t memoryUsed_ = 0;
    long long memoryQuota_;
    unsigned long purgePercent_;
    bool purging_ = false;
    CacheMutex timestampLock_;
    uint64_t timestampCounter_ = 1;
    CacheMutex ageIndexLock_;
    IMAPCacheAgeIndex ageIndex1_;
    IMAPCacheAgeIndex ageIndex2_;
    CacheMutex serverLock_;
    std::map<std::string, IMAPCacheServer*> servers_;
    std::set<IMAPCacheServer*> privateServers_;
    uint64_t privateServersMade_ = 0;
    ReferenceTally held_;
};

class IMAPCacheServer {
public:
    IMAPCacheServer(const IMAPCacheServer&) = delete;
    IMAPCacheServer& operator=(const IMAPCacheServer&) = delete;

    IMAPCacheUser* AcquireUser(QELProxyContext* context, const unsigned char* name,
                               unsigned long length);
    void ReleaseUser(QELProxyContext* context, IMAPCacheUser* user);
    void Release(QELProxyContext* context);
    void Serialize(QELProxyContext* context);
    unsigned long long Log(unsigned long long parentNode);

    const std::string& Name() const noexcept { return name_; }
    bool IsPrivate() const noexcept { return private_; }
    IMAPCacheSite* Site() const noexcept { return site_; }
    uint32_t ReferenceCount() const;

private:
    friend class IMAPCacheSite;
    friend class IMAPCacheUser;

    IMAPCacheServer(IMAPCacheSite* site, std::string name, bool isPrivate);
    ~IMAPCacheServer();

    CacheMutex lock_;
    uint32_t referenceCount_ = 0; // under the site's server lock
    IMAPCacheSite* site_;
    std::string name_;
    bool private_;
    std::map<std::string, IMAPCacheUser*> users_;
    ReferenceTally held_; // caller references on this server and below
};

class IMAPCacheUser {
public:
    IMAPCacheUser(const IMAPCacheUser&) = delete;
    IMAPCacheUser& operator=(const IMAPCacheUser&) = delete;

    IMAPCacheMailbox* AcquireMailbox(QELProxyContext* context, const unsigned char* name,
                                     unsigned long length, unsigned int uidValidity,
                                     unsigned char sizePadded);
    void ReleaseMailbox(QELProxyContext* context, IMAPCacheMailbox* mailbox);
    // A mailbox was deleted or renamed on the server, or its UIDVALIDITY
    // changed: every mailbox of that name goes (a held one is doomed), but
    // with `spare` the one of the given UIDVALIDITY stays.
    void DeleteMailbox(QELProxyContext* context, const unsigned char* name, unsigned long length,
                       unsigned char spare, unsigned int uidValidity);
    // Replaces *mailbox by a fresh one when the UIDVALIDITY changed.
    void CheckMailboxUIDValidity(QELProxyContext* context, IMAPCacheMailbox** mailbox,
                                 unsigned int uidValidity);
    void UpdateTimestamp(unsigned long long timestamp);
    void Release(QELProxyContext* context);
    // Loads the user's secrets; saves every mailbox below.
    void Deserialize(QELProxyContext* context);
    void Serialize(QELProxyContext* context);
    unsigned long long Log(unsigned long long parentNode);

    const std::string& Name() const noexcept { return name_; }
    IMAPCacheServer* Server() const noexcept { return server_; }
    uint64_t Timestamp() const noexcept { return timestamp_.load(std::memory_order_relaxed); }
    uint32_t ReferenceCount() const;
    bool HasSecrets() const;

    // The user-secret record: the magic, then the passphrase and the
    // record-name key. Writing needs both secrets (-11489); reading
    // installs them, and refuses a record without the magic (-11408) or
    // whose secrets are not 64 lowercase hexadecimal digits each (-11444).
    void WriteSecretRecord(IMAPCacheWriter& writer) const;
    void ReadSecretRecord(IMAPCacheReader& reader);

private:
    friend class IMAPCacheServer;
    friend class IMAPCacheMailbox;
    friend class IMAPCacheIO;

    IMAPCacheUser(IMAPCacheServer* server, std::string name);
    ~IMAPCacheUser();

    void DestroyMailbox(IMAPCacheMailbox* mailbox) noexcept;
    // New random secrets, installed only once the host stored them.
    void MakeSecrets(QELProxyContext* context);
    bool HoldsMailboxNamed(const std::string& name) const;
    void DeleteRecordOf(QELProxyContext* context, const std::string& mailboxName) noexcept;

    // Copied up from messages under their mailbox's lock only.
    std::atomic<uint64_t> timestamp_{0};
    CacheMutex lock_;
    uint32_t referenceCount_ = 0; // under the server's lock
    IMAPCacheSecret recordNameKey_;
    IMAPCacheSecret passphrase_;
    std::string name_;
    IMAPCacheServer* server_;
    std::map<std::string, IMAPCacheMailbox*> mailboxes_;
};

class IMAPCacheMailbox {
public:
    IMAPCacheMailbox(const IMAPCacheMailbox&) = delete;
    IMAPCacheMailbox& operator=(const IMAPCacheMailbox&) = delete;

    bool IsUIDKnownQEL(unsigned int uid);
    bool IsUIDKnownNonQEL(unsigned int uid);
    void AddKnownQELUID(QELProxyContext* context, unsigned int uid);
    void AddKnownNonQELUID(unsigned int uid);
    // The three parts are malloc'd blocks (null: not given) that this call
    // owns in every outcome but the -12000 refusal.
    IMAPCacheMessage* AddAndAcquireMessage(QELProxyContext* context, unsigned char* body,
                                           unsigned long bodyLength, unsigned char* envelope,
                                           unsigned long envelopeLength,
                                           unsigned char* bodystructure,
                                           unsigned long bodystructureLength, unsigned int uid,
                                           bool create);
    // The same; the pointer releases the message when the last copy goes.
    std::shared_ptr<IMAPCacheMessage> AddAndAcquireMessage_shared(
        QELProxyContext* context, unsigned char* body, unsigned long bodyLength,
        unsigned char* envelope, unsigned long envelopeLength, unsigned char* bodystructure,
        unsigned long bodystructureLength, unsigned int uid, bool create);
    void DeleteMessage(unsigned int uid);
    void ReleaseMessage(IMAPCacheMessage* message);
    void Release(QELProxyContext* context);
    void IntegrateMessage(QELProxyContext* context, IMAPCacheMessage* message);
    void DeintegrateMessage(IMAPCacheMessage* message);
    void UpdateTimestamp(unsigned long long timestamp);
    std::string GetIDString() const;
    static std::string MakeIDString(const unsigned char* name, unsigned long length,
                                    unsigned int uidValidity);

    // Saves the mailbox's record (a save that does not reach the host leaves
    // the mailbox dirty, so the next one tries again); loads it (index mode:
    // the UIDs and flags; full: the parts too).
    void Serialize(QELProxyContext* context);
    void Deserialize(QELProxyContext* context, unsigned char indexOnly);
    unsigned long long Log(unsigned long long parentNode);

    // The record's plain form, check value included; each entry written is
    // marked clean with its persisted flags set from what it holds. A name
    // holding a NUL cannot be written (-12000).
    void WritePlainRecord(IMAPCacheWriter& plain);
    // The plain form encrypted under the user's passphrase, into `record`.
    void WriteRecord(QELProxyContext* context, IMAPCacheWriter& record);
    // Checks a plain form whole, then applies it: index mode creates the
    // entries and sets what is persisted, full mode swaps in the texts of
    // existing entries. A part an entry holds is never replaced.
    void ReadPlainRecord(QELProxyContext* context, IMAPCacheReader& plain,
                         unsigned char indexOnly);
    // Decrypts the record the reader holds, then reads it as above.
    void ReadRecord(QELProxyContext* context, IMAPCacheReader& record, unsigned char indexOnly);

    const std::string& Name() const noexcept { return name_; }
    unsigned int UIDValidity() const noexcept { return uidValidity_; }
    bool SizePadded() const noexcept { return sizePadded_; }
    IMAPCacheUser* User() const noexcept { return user_; }
    uint64_t Timestamp() const noexcept { return timestamp_.load(std::memory_order_relaxed); }
    uint32_t ReferenceCount() const;
    bool IsDoomed() const;
    bool IsDirty() const;
    bool IsFaulty() const;
    size_t MessageCount() const;
    // The text form of the known-plain UIDs.
    std::string KnownPlainText() const;

private:
    friend class IMAPCacheUser;
    friend class IMAPCacheMessage;
    friend class IMAPCacheSite;
    friend struct IMAPCacheProbe;

    IMAPCacheMailbox(IMAPCacheUser* user, std::string name, unsigned int uidValidity,
                     bool sizePadded);
    ~IMAPCacheMailbox();

    IMAPCacheSite* Site() const noexcept { return user_->Server()->Site(); }
    void RemoveMessage(IMAPCacheMessage* message) noexcept;
    void SetDoomed() noexcept;
    // Under the lock: whether a message is dirty, and whether a part is
    // persisted but no longer held.
    bool AnyMessageDirty() const;
    bool NeedsFullLoadBeforeSave() const;
    // One entry of a checked record into its message (under the lock).
    void ApplyRecordEntry(QELProxyContext* context, uint32_t uid, bool sizeKnown,
                          unsigned long long size, Buffer<unsigned char, MallocAllocator>& envelope,
                          Buffer<unsigned char, MallocAllocator>& bodystructure, bool indexOnly);

    bool sizePadded_;
    bool busy_ = false;
    std::atomic<uint64_t> timestamp_{0}; // copied up from messages
    mutable CacheMutex lock_;
    bool doomed_ = false; // set under the user's and the mailbox's locks
    uint32_t referenceCount_ = 0; // under the user's lock
    IMAPCacheUser* user_;
    std::string name_;
    unsigned int uidValidity_;
    std::map<uint32_t, IMAPCacheMessage*> messages_;
    std::shared_ptr<UIDSet> knownPlain_;
    bool dirty_ = false;
    bool faulty_ = false;
    bool lockHeld_ = false;
};

class IMAPCacheMessage {
public:
    IMAPCacheMessage(const IMAPCacheMessage&) = delete;
    IMAPCacheMessage& operator=(const IMAPCacheMessage&) = delete;

    // The body's length always; its bytes when held (then true).
    bool PeekBody(const unsigned char** data, unsigned long* length);
    // True with the part when it is held and not empty; a part persisted
    // but not held is first loaded from the mailbox's record.
    bool PeekEnvelope(QELProxyContext* context, const unsigned char** data,
                      unsigned long* length);
    bool PeekBodystructure(QELProxyContext* context, const unsigned char** data,
                           unsigned long* length);
    // Exchange the message's part with the given one; charge the change of
    // held bytes and apply the dirty rules.
    void SwapRawBody(QELProxyContext* context, IMAPCachePart& part);
    void SwapRawEnvelope(QELProxyContext* context, IMAPCachePart& part, unsigned char persisted);
    void SwapRawBodystructure(QELProxyContext* context, IMAPCachePart& part,
                              unsigned char persisted);
    void SetDirty(unsigned char dirty);
    void SetEnvelopeCached(unsigned char cached);
    void SetBodystructureCached(unsigned char cached);
    bool IsBodyCleanable() const;
    bool IsEnvelopeCleanable() const;
    bool IsBodystructureCleanable() const;
    void UpdateTimestamp();
    void Release();
    // Sizes and flags only: decrypted content never reaches the journal.
    unsigned long long Log(unsigned long long parentNode);

    // Charges through the site and keeps this message's share.
    void AdjustMemory(QELProxyContext* context, long long delta);
    // Re-evaluates which age index holds the message.
    void UpdateAgeIndex(unsigned char remove);

    unsigned int UID() const noexcept { return uid_; }
    IMAPCacheMailbox* Mailbox() const noexcept { return mailbox_; }
    // These read under the mailbox's lock.
    uint64_t Timestamp() const;
    uint64_t MemoryCharged() const;
    IMAPCacheWhichIndex Index() const;
    uint32_t ReferenceCount() const;
    bool IsDirty() const;
    bool IsDoomed() const;
    bool IsEnvelopePersisted() const;
    bool IsBodystructurePersisted() const;

private:
    friend class IMAPCacheMailbox;
    friend class IMAPCacheSite;

    IMAPCacheMessage(IMAPCacheMailbox* mailbox, unsigned int uid);
    ~IMAPCacheMessage() = default;

    CacheMutex* MailboxLock() const noexcept { return &mailbox_->lock_; }
    void SwapPart(QELProxyContext* context, IMAPCachePart& mine, IMAPCachePart& part);
    // `persisted` is read under the mailbox lock.
    bool PeekPart(QELProxyContext* context, const IMAPCachePart& part, const bool& persisted,
                  const unsigned char** data, unsigned long* length);

    uint64_t timestamp_ = 0;
    uint64_t memoryCharged_ = 0;
    IMAPCacheWhichIndex index_ = kIMAPCacheIndexNone;
    IMAPCacheAgeIndex::iterator indexPosition_;
    uint64_t indexedTimestamp_ = 0; // the key at indexPosition_
    uint32_t referenceCount_ = 0;
    IMAPCacheMailbox* mailbox_;
    unsigned int uid_;
    IMAPCachePart body_;
    bool envelopePersisted_ = false;
    IMAPCachePart envelope_;
    bool bodystructurePersisted_ = false;
    IMAPCachePart bodystructure_;
    bool dirty_ = true;
    bool doomed_ = false;
};

// The shared pointer's deleter: releases a non-null message.
void sMessageRelease(IMAPCacheMessage* message) noexcept;

// Holds the root lock, outside every cache lock: for callers that use the
// site without holding a node of it, from reading the root until they are
// done; the cleanup takes it while it clears the root.
class IMAPCacheRootLock {
public:
    IMAPCacheRootLock() noexcept;
    ~IMAPCacheRootLock();
    IMAPCacheRootLock(const IMAPCacheRootLock&) = delete;
    IMAPCacheRootLock& operator=(const IMAPCacheRootLock&) = delete;
    // The root now (null when there is no cache).
    IMAPCacheSite* Site() const noexcept;
};

} // namespace QELProxy

// Makes the cache unless it exists (then the quota stays). 0, a QELException's
// code, or -11999.
QELError QELProxyIMAPCacheInit(long long quota, unsigned long purgePercent);
