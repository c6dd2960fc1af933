// The cached path: encrypted messages whose decoded form the cache holds.
// The server is asked only for what it alone knows (flags, envelope,
// date); a request the cache answers by itself needs no command at all.
#include "imap/cache/imap_cache.h"
#include "imap/fetch/fetch_command.h"
#include "imap/fetch/fetch_paths.h"
#include "imap/fetch/fetch_response.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"

namespace QELProxy {

namespace {

struct NoPing {
    IMAPProxy& session;
    const QELProxyNewIMAP4FetchCommandInfo& asked;
    IDSetTree answered;
};

bool FetchCachedNoPingTraverse(u32* cell, void* arg)
{
    NoPing& p = *static_cast<NoPing*>(arg);
    IMAPMailbox& box = p.session.GetMailbox();
    if (!box.IsCacheValid())
        return false;
    QELProxyContext* header = &p.session.mailContext->header;
    const u32 uid = box.GetMessageUID(*cell);
    const std::shared_ptr<IMAPCacheMessage> entry =
        box.GetCache().AddAndAcquireMessage_shared(header, nullptr, 0, nullptr, 0, nullptr, 0,
                                                   uid, true);
    const unsigned char* body = nullptr;
    unsigned long length = 0;
    if (entry == nullptr || !entry->PeekBody(&body, &length))
        return true;
    FetchReplySources sources;
    sources.message = body;
    sources.messageLength = length;
    sources.size = length;
    const unsigned char* structure = nullptr;
    unsigned long structureLength = 0;
    if (p.asked.bodystructure &&
        entry->PeekBodystructure(header, &structure, &structureLength)) {
        sources.bodystructure = structure;
        sources.bodystructureLength = structureLength;
    }
    QEL_THROW_IF_ERROR("FetchCachedNoPing", WriteFetchReply(p.session, *cell, sources));
    p.answered.Insert(*cell);
    return true;
}

} // namespace

void IMAPFetchCommand::FetchCachedNoPing(IMAPProxy& proxy, IDSetTree& set)
{
    NoPing p{proxy, *info, {}};
    set.Traverse(&FetchCachedNoPingTraverse, &p);
    set.Subtract(p.answered);
}

std::string IMAPFetchCommand::FetchCached(IMAPProxy& proxy, const SetPtr& cached,
                                          IDSetTree& toBeCached, EResponseType& kind)
{
    kind = kIMAPResponse_OK;
    std::string text = "OK Completed\r\n";
    const QELProxyNewIMAP4FetchCommandInfo& asked = *info;
    if (!cached->Empty() && asked.Incremental())
        FetchCachedNoPing(proxy, *cached);
    IDSetTree seen;
    if (asked.notAllPeek)
        seen.Add(*cached);
    if (cached->Empty())
        return text;

    std::string command = "FETCH " + cached->AsString() + " (UID";
    if (asked.envelope)
        command += " ENVELOPE";
    if (asked.flags)
        command += " FLAGS";
    if (asked.internalDate)
        command += " INTERNALDATE";
    command += ")\r\n";
    {
        CurrentFetchSet current(proxy, cached, false);
        text = proxy.SendTaggedCommandToServer(false, kind, command, IMAPProxy::kConsumeBuffer);
    }
    if (kind != kIMAPResponse_OK)
        return text;
    if (!cached->Empty()) {
        // Not answered: fetched whole by the uncached path that follows.
        LogUnanswered(proxy, *cached, "cached");
        toBeCached.Add(*cached);
        seen.Subtract(*cached);
    }
    // What the client read from the cache is marked read on the server,
    // except in a read-only mailbox, where the server would refuse it (and
    // sets no \Seen itself).
    if (asked.notAllPeek && !seen.Empty() && !proxy.GetMailbox().IsReadOnly())
        text = proxy.SendTaggedCommandToServer(
            false, kind, "STORE " + seen.AsString() + " +FLAGS (\\SEEN)\r\n",
            IMAPProxy::kConsumeNone);
    return text;
}

} // namespace QELProxy
