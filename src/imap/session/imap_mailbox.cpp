// The mailbox shadow: naming, binding to the cache mailbox, growing with
// EXISTS, shrinking with EXPUNGE and rebinding on a new UIDVALIDITY.
#include "imap/session/imap_mailbox.h"

#include <algorithm>
#include <cctype>

#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "core/service/tuning_options.h"
#include "imap/cache/imap_cache.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/mailbox_journal.h"
#include "imap/session/scope_exit.h"

namespace QELProxy {

namespace {

bool sEqualsI(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string IMAPMailbox::CacheName(const std::string& name)
{
    return sEqualsI(name, "INBOX") ? std::string("INBOX") : name;
}

IMAPMailbox::IMAPMailbox(IMAPProxy& proxy, bool proxyDisabled, bool sizePadded)
    : proxyDisabled_(proxyDisabled), proxy_(proxy), sizePadded_(sizePadded)
{
    MailboxJournalNote("IMAPMailbox::IMAPMailbox");
}

IMAPMailbox::~IMAPMailbox()
{
    ReleaseCache();
}

void IMAPMailbox::ReleaseCache() noexcept
{
    IMAPCacheMailbox* cache = cache_;
    cache_ = nullptr;
    if (cache != nullptr)
        QELProxySwallowAll([&] { cache->Release(&proxy_.mailContext->header); });
}

IMAPCacheMailbox& IMAPMailbox::GetCache() const
{
    if (cache_ == nullptr)
        QEL_THROW("IMAPMailbox::GetCache", kQELError_BadParameters);
    return *cache_;
}

void IMAPMailbox::SetName(const std::string& name)
{
    if (!name_.empty())
        QEL_THROW("IMAPMailbox::SetName", kQELError_BadParameters);
    name_ = CacheName(name);
    if (proxyDisabled_)
        return;
    const QELProxyOptionText ignore = QELProxyGetEsotericText(kQELProxyOption_IMAPFolderIgnore);
    if (ignore == nullptr || ignore->empty() || ignore->size() > name_.size())
        return;
    if (sEqualsI(std::string_view(name_).substr(name_.size() - ignore->size()), *ignore))
        proxyDisabled_ = true;
}

void IMAPMailbox::DoneSelecting()
{
    if (cache_ != nullptr)
        QEL_THROW("IMAPMailbox::DoneSelecting", kQELError_BadParameters);
    if (!uidValiditySet_)
        return;
    if (proxy_.cacheUser == nullptr)
        QEL_THROW("IMAPMailbox::DoneSelecting", kQELError_BadParameters);
    cache_ = proxy_.cacheUser->AcquireMailbox(
        &proxy_.mailContext->header, reinterpret_cast<const unsigned char*>(name_.data()),
        name_.size(), uidValidity_, sizePadded_ ? 1 : 0);
    if (GetCount() != 0)
        SetCount(GetCount());
}

void IMAPMailbox::SetUIDValidity(uint32_t validity)
{
    if (cache_ == nullptr) {
        uidValidity_ = validity;
        uidValiditySet_ = true;
        return;
    }
    if (validity == uidValidity_)
        return;
    // Every bit described a message of the old UIDVALIDITY, and the new
    // cache mailbox knows none of them: the messages are looked up and
    // searched again rather than judged by stale marks.
    records_.ZeroAll();
    cache_->User()->CheckMailboxUIDValidity(&proxy_.mailContext->header, &cache_, validity);
    uidValidity_ = validity;
    uidValiditySet_ = true;
    // The value arrives inside a server line, which the proxy's own
    // commands must not interrupt: the UIDs are fetched again before the
    // next client command.
    refetchPending_ = true;
}

void IMAPMailbox::SetCount(unsigned long count)
{
    if (count > kMaxMessages)
        QELException::Throw("IMAPMailbox::SetCount", __LINE__, kQELError_BufferTooSmall,
                            "EXISTS count out of range.");
    if (count < GetCount())
        QELException::Throw("IMAPMailbox::SetCount", __LINE__, kQELError_BadParameters,
                            "decreasing EXISTS count.");
    if (count == 0)
        return;
    ResizeShadowMessages(static_cast<uint32_t>(count));
    if (cache_ == nullptr)
        return;
    refetchPending_ = false;
    if ((PeekMessageByIndex(1).flags & kUIDKnown) == 0)
        Populate();
    FetchEnds(GetCount());
}

void IMAPMailbox::ResizeShadowMessages(uint32_t count)
{
    const uint32_t old = GetCount();
    _qelProxyLogDebug(&proxy_.mailContext->header,
                      "%d new messages, increasing shadow mailbox size",
                      static_cast<int>(count > old ? count - old : 0));
    records_.Grow(count);
}

void IMAPMailbox::FetchEnds(uint32_t count)
{
    // The count is the shadow's own: an EXPUNGE read while the UIDs were
    // searched may have shrunk it.
    if (count == 0)
        return;
    uint32_t first = (PeekMessageByIndex(1).flags & kUIDKnown) == 0 ? 1 : 0;
    uint32_t last = (PeekMessageByIndex(count).flags & kUIDKnown) == 0 ? count : 0;
    if (first == 0 && last == 0)
        return;
    if (first == last)
        last = 0;
    std::string set;
    if (first != 0)
        set = std::to_string(first);
    if (last != 0)
        set += (set.empty() ? "" : ",") + std::to_string(last);
    proxy_.Send_InternalFETCH(false, set + " (UID RFC822.SIZE)");
}

void IMAPMailbox::Populate()
{
    if (QELProxyGetEsotericOption(kQELProxyOption_SearchUIDs) == 0)
        return;
    MailboxJournalNote("Get all UIDs");
    proxy_.searchResults.clear();
    proxy_.collectSEARCHResults = 1;
    EResponseType type = kIMAPResponse_Other;
    {
        ScopeExit stop([this] { proxy_.collectSEARCHResults = 0; });
        proxy_.SendTaggedCommandToServer(false, type, "UID SEARCH UID 1:*\r\n",
                                         IMAPProxy::kConsumeNone);
    }
    std::vector<uint32_t> uids;
    uids.swap(proxy_.searchResults);
    if (type == kIMAPResponse_OK && !uids.empty())
        ApplySearchedUIDs(uids);
}

bool IMAPMailbox::ApplySearchedUIDs(std::vector<uint32_t>& uids)
{
    // The server need not list them in order, and a message expunged or
    // added meanwhile shifts the list: only a list of exactly one distinct
    // UID per message, consistent with what is known, maps UID k to
    // message k. Anything else is left to the window fetches.
    std::sort(uids.begin(), uids.end());
    bool fits = uids.size() == GetCount() && uids.front() != 0 &&
                std::adjacent_find(uids.begin(), uids.end()) == uids.end();
    for (uint32_t seq = 1; fits && seq <= uids.size(); ++seq) {
        const IMAPShadowMessage& record = PeekMessageByIndex(seq);
        fits = (record.flags & kUIDKnown) == 0 || record.uid == uids[seq - 1];
    }
    if (!fits) {
        _qelProxyLogDebug(&proxy_.mailContext->header,
                          "UID list of %u entries does not fit %u messages; discarded",
                          static_cast<unsigned>(uids.size()), GetCount());
        return false;
    }
    for (uint32_t seq = 1; seq <= uids.size(); ++seq)
        SetMessageUID(seq, uids[seq - 1]);
    return true;
}

void IMAPMailbox::RemoveMessage(uint32_t seq)
{
    if (seq == 0 || seq > GetCount())
        return;
    const IMAPShadowMessage record = records_.Remove(seq);
    // Without a bound cache there is nothing to forget.
    if ((record.flags & kUIDKnown) != 0 && cache_ != nullptr)
        cache_->DeleteMessage(record.uid);
}

IMAPShadowMessage& IMAPMailbox::PeekMessageByIndex(uint32_t seq)
{
    if (seq == 0 || seq > GetCount())
        QELException::Throw("IMAPMailbox::PeekMessageByIndex", __LINE__, kQELError_BadParameters,
                            "index out of range.");
    return records_.At(seq);
}

} // namespace QELProxy
