// Running a FETCH: clumps of the requested messages, each sorted by kind
// (the server's SEARCH asked about the unknown ones) and answered by the
// cached, uncached and passthrough paths, and one tagged reply at the end.
#include <cctype>
#include <new>

#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "core/service/tuning_options.h"
#include "imap/cache/imap_cache.h"
#include "imap/fetch/bs_token.h"
#include "imap/fetch/fetch_command.h"
#include "imap/fetch/fetch_paths.h"
#include "imap/fetch/fetch_search.h"
#include "imap/fetch/reconstruct_body.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/scope_exit.h"

namespace QELProxy {

namespace {

constexpr const char* kCompleted = "OK Completed\r\n";
constexpr size_t kStructureDepthLimit = 40;

bool sExpensive(const QELProxyNewIMAP4FetchCommandInfo& info)
{
    return info.rfc822 || info.rfc822Header || info.rfc822Size || info.rfc822Text || info.body ||
           info.bodystructure || !info.sections.empty();
}

// A clump size below 1 would answer nothing but success: it counts as 1.
u32 sClumpSize(const QELProxyNewIMAP4FetchCommandInfo& info, u32 n)
{
    if (sExpensive(info)) {
        const i32 size = QELProxyGetEsotericOption(kQELProxyOption_ExpensiveFetchClump);
        return size < 1 ? 1 : static_cast<u32>(size);
    }
    const i32 size = QELProxyGetEsotericOption(kQELProxyOption_PassthroughFetchClump);
    const u32 clump = size < 1 ? 1 : static_cast<u32>(size);
    return clump < n ? clump : n;
}

bool sFailed(EResponseType kind)
{
    return kind == kIMAPResponse_NO || kind == kIMAPResponse_BAD;
}

bool sStartsWithOK(const std::string& text)
{
    return text.size() >= 2 && std::toupper(static_cast<unsigned char>(text[0])) == 'O' &&
           std::toupper(static_cast<unsigned char>(text[1])) == 'K';
}

struct QELProxyNewIMAP4FilterIDMapIntoNewIDMapInfo {
    IMAPProxy& context;
    IMAPFetchCommand& command;
    IDSetTree* encoded;
    IDSetTree* unknown;
    IDSetTree* cached;
    IDSetTree* toBeCached;
};

bool sFilterIDMapIntoNewIDMapTraverse(u32* cell, void* arg)
{
    auto& f = *static_cast<QELProxyNewIMAP4FilterIDMapIntoNewIDMapInfo*>(arg);
    try {
        f.command.SortMessage(*cell, f.context, f.encoded, f.unknown, f.cached, f.toBeCached);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

QELError sFilterIDMapIntoNewIDMap(IMAPProxy& context, IMAPFetchCommand& command,
                                  const IDSetTree& input, IDSetTree* encoded, IDSetTree* unknown,
                                  IDSetTree* cached, IDSetTree* toBeCached)
{
    const auto clear = [&] {
        for (IDSetTree* set : {encoded, unknown, cached, toBeCached})
            if (set != nullptr)
                set->Clear();
    };
    clear();
    QELProxyNewIMAP4FilterIDMapIntoNewIDMapInfo f{context, command, encoded, unknown, cached,
                                                  toBeCached};
    if (!input.Traverse(&sFilterIDMapIntoNewIDMapTraverse, &f)) {
        clear();
        return kQELError_OutOfMemory;
    }
    return kQELError_NoErr;
}

std::shared_ptr<IMAPCacheMessage> sCacheEntry(IMAPProxy& session, u32 uid)
{
    IMAPMailbox& box = session.GetMailbox();
    if (!box.IsCacheValid())
        return nullptr;
    return box.GetCache().AddAndAcquireMessage_shared(&session.mailContext->header, nullptr, 0,
                                                      nullptr, 0, nullptr, 0, uid, true);
}

bool sUID(IMAPMailbox& box, u32 n, u32& uid)
{
    try {
        uid = box.GetMessageUID(n);
        return true;
    } catch (const QELNetworkException&) {
        throw;
    } catch (const QELException&) {
        return false;
    }
}

// Whether the MIME header fields can be rebuilt from a stored structure:
// one token the strict grammar reads whole, with values the rebuild can
// write in a header (a value kept as a literal cannot be).
bool sRebuildable(const unsigned char* text, unsigned long length)
{
    try {
        size_t position = 0;
        const std::shared_ptr<BSToken> top =
            BSToken::Deserialize(text, length, &position, kStructureDepthLimit);
        if (top == nullptr || position != length)
            return false;
        Buffer<unsigned char, MallocAllocator> fields;
        ReconstructBody({}, text, length, fields);
        return true;
    } catch (const QELNetworkException&) {
        throw;
    } catch (const QELException&) {
        return false;
    }
}

void sSearchUnknown(IMAPProxy& session, IDSetTree& unknown, IDSetTree& encoded,
                    EResponseType& kind)
{
    bool failed = false;
    if (QELProxyGetEsotericOption(kQELProxyOption_HeaderSearch) != 0) {
        IDSetTree hits;
        QEL_THROW_IF_ERROR("FetchMany", SearchForEncodedMessages(session, unknown, unknown.Size(),
                                                                 hits, kind, true, failed,
                                                                 kSearchHeaders));
        encoded.Add(hits);
        unknown.Subtract(encoded);
    }
    if (QELProxyGetEsotericOption(kQELProxyOption_BodySearch) != 0 && !unknown.Empty()) {
        IDSetTree hits;
        QEL_THROW_IF_ERROR("FetchMany", SearchForEncodedMessages(session, unknown, unknown.Size(),
                                                                 hits, kind, false, failed,
                                                                 kSearchBodies));
        encoded.Add(hits);
    }
}

} // namespace

void JournalMessageSet(const char* type, const IDSetTree& set)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("MessageSet", QELDBG_GetJournal());
    if (node == 0)
        return;
    QELDBG_SetText(node, "type", type);
    QELDBG_MessageSet(node, &set);
}

void LogUnanswered(IMAPProxy& session, const IDSetTree& left, const char* path)
{
    _qelProxyLogCritical(&session.mailContext->header, "unable to complete fetch for %lu %s items",
                         static_cast<unsigned long>(left.Size()), path);
}

void IMAPFetchCommand::Execute(IMAPProxy& proxy)
{
    proxy.running.lineDone = true;
    proxy.currentFetch = info.get();
    ScopeExit clear([&proxy] {
        proxy.currentFetch = nullptr;
        proxy.currentFetchSet = nullptr;
        proxy.currentFetchNeedsSection = false;
    });
    std::string reply = kCompleted;
    std::string failure;
    const u32 n = info->messageSet->Size();
    if (n != 0) {
        info->uid = uid;
        info->count = n;
        const u32 clumpSize = sClumpSize(*info, n);
        IDSetTree rest;
        rest.Add(*info->messageSet);
        while (proxy.state != kIMAPState_Ended) {
            IDSetTree clump;
            rest.Split(clumpSize, &clump);
            if (clump.Empty())
                break;
            std::string text = kCompleted;
            EResponseType kind = kIMAPResponse_OK;
            FetchMany(proxy, clump, text, kind);
            // A clump that failed is not hidden by a later one's success.
            if (sFailed(kind) && failure.empty())
                failure = text;
            reply = std::move(text);
        }
    }
    if (!failure.empty())
        reply = failure;
    if (reply.empty() || proxy.state == kIMAPState_Ended)
        return;
    // The text comes from the server's reply to a command of the proxy's;
    // ending in "{n}" it would announce to the client a literal that never
    // follows.
    if (reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "}\r\n") == 0)
        reply.insert(reply.size() - 2, 1, ' ');
    if (sStartsWithOK(reply))
        proxy.client.DecreaseBADResponseDelay();
    // Marked first: should the reply fail, nothing else is sent for this tag.
    proxy.running.answered = true;
    proxy.client.Send(tag + " " + reply);
    proxy.client.Flush();
}

void IMAPFetchCommand::FetchMany(IMAPProxy& proxy, const IDSetTree& clump, std::string& reply,
                                 EResponseType& kind)
{
    kind = kIMAPResponse_OK;
    JournalMessageSet("subquery", clump);
    auto passthrough = std::make_shared<IDSetTree>();
    passthrough->Add(clump);
    auto cached = std::make_shared<IDSetTree>();
    IDSetTree toBeCached;
    const IMAPMailbox* box = proxy.mailbox.get();
    // Cheap requests, and mailboxes the proxy leaves alone, touch neither
    // shadow nor cache.
    if (sExpensive(*info) && proxy.processingOff == 0 && box != nullptr &&
        !box->IsProxyDisabled()) {
        IDSetTree encoded;
        IDSetTree unknown;
        if (sFilterIDMapIntoNewIDMap(proxy, *this, clump, &encoded, &unknown, nullptr,
                                     nullptr) == kQELError_NoErr) {
            if (!unknown.Empty())
                sSearchUnknown(proxy, unknown, encoded, kind);
            if (!encoded.Empty() &&
                sFilterIDMapIntoNewIDMap(proxy, *this, encoded, nullptr, nullptr, cached.get(),
                                         &toBeCached) == kQELError_NoErr)
                passthrough->Subtract(encoded);
        }
    }
    JournalMessageSet("all", clump);
    JournalMessageSet("cached", *cached);
    JournalMessageSet("to be cached", toBeCached);
    JournalMessageSet("passthrough", *passthrough);
    if (!cached->Empty() && kind == kIMAPResponse_OK)
        reply = FetchCached(proxy, cached, toBeCached, kind);
    if (!toBeCached.Empty() && kind == kIMAPResponse_OK)
        reply = FetchUncached(proxy, toBeCached, kind);
    if (!passthrough->Empty() && kind == kIMAPResponse_OK)
        reply = FetchPassthroughs(proxy, passthrough, kind);
    if (kind != kIMAPResponse_OK && !sFailed(kind))
        reply.clear();
}

void IMAPFetchCommand::SortMessage(u32 n, IMAPProxy& proxy, IDSetTree* encoded,
                                   IDSetTree* unknown, IDSetTree* cached, IDSetTree* toBeCached)
{
    IMAPMailbox& box = proxy.GetMailbox();
    const int status = box.GetMessageStatusByIndex(n);
    if (status == IMAPMailbox::kStatusPlain)
        return;
    if (status != IMAPMailbox::kStatusEncoded) {
        if (unknown != nullptr)
            unknown->Insert(n);
        return;
    }
    if (encoded != nullptr)
        encoded->Insert(n);
    if (cached == nullptr && toBeCached == nullptr)
        return;
    const auto into = [n](IDSetTree* set) {
        if (set != nullptr)
            set->Insert(n);
    };
    u32 uid = 0;
    if (!sUID(box, n, uid))
        return;
    const std::shared_ptr<IMAPCacheMessage> entry = sCacheEntry(proxy, uid);
    if (entry == nullptr)
        return into(toBeCached);
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    if (entry->PeekBody(&data, &length))
        return into(cached);
    // Without the body the cache knows no size either.
    if (info->rfc822Size || info->rfc822Text || info->rfc822 || info->body ||
        info->rfc822Header || !info->sections.empty())
        return into(toBeCached);
    if (!info->bodystructure)
        return into(cached);
    const bool structure =
        entry->PeekBodystructure(&proxy.mailContext->header, &data, &length) && length != 0;
    into(!structure || info->SingleBodystructure() ? toBeCached : cached);
}

void IMAPFetchCommand::SortUncachedMessage(u32 n, IMAPProxy& proxy, IDSetTree& whole,
                                           IDSetTree& headerOnly, HeldMessages& held)
{
    if (info->NeedBody())
        return static_cast<void>(whole.Insert(n));
    const bool mime = info->NeedMIMEHeaders();
    if (!mime && !info->rfc822Size && !info->bodystructure)
        return static_cast<void>(headerOnly.Insert(n));
    u32 uid = 0;
    IMAPMailbox& box = proxy.GetMailbox();
    std::shared_ptr<IMAPCacheMessage> entry;
    if (sUID(box, n, uid))
        entry = sCacheEntry(proxy, uid);
    if (entry == nullptr)
        return static_cast<void>(whole.Insert(n));
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    if (mime || info->bodystructure) {
        bool usable = entry->PeekBodystructure(&proxy.mailContext->header, &data, &length) &&
                      length != 0 && !info->SingleBodystructure();
        // The MIME fields are rebuilt from a single part's structure, and
        // only from one the strict grammar reads whole.
        if (usable && mime)
            usable = !(length >= 2 && data[0] == '(' && data[1] == '(') &&
                     sRebuildable(data, length);
        if (!usable)
            return static_cast<void>(whole.Insert(n));
    }
    if (info->rfc822Size && !entry->PeekBody(&data, &length))
        return static_cast<void>(whole.Insert(n));
    held.push_back(std::move(entry));
    headerOnly.Insert(n);
}

} // namespace QELProxy
