// IMAPMailbox: the session's shadow of the mailbox the client selected. One
// record per sequence number holds what the proxy learnt of that message
// (UID, size, whether it was searched for encrypted content, whether it is
// left alone), and the shadow is bound to the cache mailbox of the same
// name and UIDVALIDITY, which keeps the verdicts by UID across sessions.
// Two static services for APPEND live here too: decoding a mailbox name to
// upper-case UTF-8 and matching it against the sent-items folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imap/frame/buffer.h"
#include "imap/session/shadow_records.h"

namespace QELProxy {

class IMAPProxy;
class IMAPCacheMailbox;

class IMAPMailbox {
public:
    using IMAPShadowMessage = QELProxy::IMAPShadowMessage;
    enum : uint32_t {
        kUIDKnown = 1,
        kHeaderChecked = 2,
        kBodyChecked = 4,
        kIgnored = 8,
    };
    // GetMessageStatusByIndex.
    enum : int { kStatusPlain = 0, kStatusEncoded = 1, kStatusUnknown = 2 };
    // The most messages a shadow holds: the bound the response reader puts
    // on EXISTS.
    static constexpr uint32_t kMaxMessages = 16777216;

    IMAPMailbox(IMAPProxy& proxy, bool proxyDisabled, bool sizePadded);
    ~IMAPMailbox();
    IMAPMailbox(const IMAPMailbox&) = delete;
    IMAPMailbox& operator=(const IMAPMailbox&) = delete;

    void SetName(const std::string& name);
    void DoneSelecting();
    void SetUIDValidity(uint32_t validity);
    void SetReadOnly(bool readOnly) noexcept { readOnly_ = readOnly; }
    void SetCount(unsigned long count);
    void RemoveMessage(uint32_t seq);
    // Seen by the caller: the cache could not be bound, the server's
    // selection stands and messages pass through untouched.
    void DisableProxying() noexcept { proxyDisabled_ = true; }

    const std::string& GetName() const noexcept { return name_; }
    uint32_t GetCount() const noexcept { return records_.Count(); }
    uint32_t GetUIDValidity() const noexcept { return uidValidity_; }
    bool IsUIDValiditySet() const noexcept { return uidValiditySet_; }
    bool IsReadOnly() const noexcept { return readOnly_; }
    bool IsSizePadded() const noexcept { return sizePadded_; }
    bool IsProxyDisabled() const noexcept { return proxyDisabled_; }
    bool IsCacheValid() const noexcept { return cache_ != nullptr; }
    // A new UIDVALIDITY left every UID to be fetched again.
    bool IsRefetchPending() const noexcept { return refetchPending_; }
    IMAPCacheMailbox& GetCache() const;

    IMAPShadowMessage& PeekMessageByIndex(uint32_t seq);
    void SetMessageIgnored(uint32_t seq) { PeekMessageByIndex(seq).flags |= kIgnored; }
    void SetMessageHeaderChecked(uint32_t seq) { PeekMessageByIndex(seq).flags |= kHeaderChecked; }
    void SetMessageBodyChecked(uint32_t seq) { PeekMessageByIndex(seq).flags |= kBodyChecked; }
    bool IsMessageHeaderChecked(uint32_t seq);
    bool IsMessageBodyChecked(uint32_t seq);
    void SetMessageSize(uint32_t seq, uint32_t size) { PeekMessageByIndex(seq).size = size; }
    uint32_t GetMessageSize(uint32_t seq);
    void SetMessageUID(uint32_t seq, uint32_t uid);
    uint32_t GetMessageUID(uint32_t seq);
    bool GetMessageUIDNoFetch(uint32_t seq, uint32_t& uid);
    void SetQELEncoded(uint32_t seq, bool encoded);
    int GetMessageStatusByIndex(uint32_t seq);
    uint32_t GetMessageIndex(uint32_t uid, uint32_t low, uint32_t high,
                             unsigned long* below = nullptr, unsigned long* above = nullptr);
    void Populate();

    // Modified UTF-7 to upper-case UTF-8; `out` holds exactly the bytes
    // written.
    static void DecodeName(const unsigned char* name, unsigned long length,
                           Buffer<unsigned char, MallocAllocator>& out);
    // The decoded name against the sent-items folder patterns.
    static bool MatchName(const unsigned char* name, unsigned long length);
    static bool IsMatchingEnabled();
    // The name a cache mailbox goes by: INBOX in any case as "INBOX".
    static std::string CacheName(const std::string& name);

private:
    void ResizeShadowMessages(uint32_t count);
    void ReleaseCache() noexcept;
    // The one FETCH of the first and/or last message without a UID.
    void FetchEnds(uint32_t count);
    // The known UIDs of a "UID SEARCH UID 1:*" answer, when they fit.
    bool ApplySearchedUIDs(std::vector<uint32_t>& uids);

    ShadowRecords records_;
    bool readOnly_ = false;
    bool proxyDisabled_;
    IMAPProxy& proxy_;
    std::string name_;
    IMAPCacheMailbox* cache_ = nullptr;
    uint32_t uidValidity_ = 0;
    bool uidValiditySet_ = false;
    bool sizePadded_;
    bool refetchPending_ = false;
};

} // namespace QELProxy
