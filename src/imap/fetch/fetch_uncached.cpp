// The uncached path: encrypted messages fetched whole (or their header
// alone, the rest coming from the cache) and decoded by the response
// handling as they arrive.
#include "imap/cache/imap_cache.h"
#include "imap/fetch/fetch_command.h"
#include "imap/fetch/fetch_paths.h"

namespace QELProxy {

namespace {

constexpr const char* kWholeMessage = "[]";
constexpr const char* kHeaderOnly =
    "[HEADER.FIELDS.NOT (Content-Type Content-Transfer-Encoding Content-ID)]";

} // namespace

std::string IMAPFetchCommand::FetchUncachedSet(IMAPProxy& proxy, const IDSetTree& set,
                                               const char* section, EResponseType& kind)
{
    const QELProxyNewIMAP4FetchCommandInfo& asked = *info;
    std::string command = "FETCH " + set.AsString() + " (UID BODY";
    if (!asked.notAllPeek)
        command += ".PEEK";
    command += section;
    if (asked.envelope)
        command += " ENVELOPE";
    if (asked.flags)
        command += " FLAGS";
    if (asked.internalDate)
        command += " INTERNALDATE";
    // A message the download shows plain is answered with the server's own
    // items, as later sessions that relay it will answer.
    if (section == kWholeMessage) {
        if (asked.body)
            command += " BODY";
        if (asked.bodystructure)
            command += " BODYSTRUCTURE";
    }
    command += ")\r\n";
    auto current = std::make_shared<IDSetTree>();
    current->Add(set);
    std::string text;
    {
        CurrentFetchSet scope(proxy, current, true);
        text = proxy.SendTaggedCommandToServer(false, kind, command, IMAPProxy::kConsumeBuffer);
    }
    if (!current->Empty() && kind == kIMAPResponse_OK)
        LogUnanswered(proxy, *current, "uncached");
    return text;
}

std::string IMAPFetchCommand::FetchUncached(IMAPProxy& proxy, const IDSetTree& set,
                                            EResponseType& kind)
{
    kind = kIMAPResponse_OK;
    std::string text = "OK Completed\r\n";
    if (set.Empty())
        return text;
    IDSetTree members;
    members.Add(set);
    IDSetTree whole;
    IDSetTree headerOnly;
    // Held until the path ends: the header-only answers take the rest of
    // the message from these entries.
    HeldMessages held;
    for (u32 n = members.First(); n != 0; n = members.First()) {
        members.Delete(n);
        SortUncachedMessage(n, proxy, whole, headerOnly, held);
    }
    if (!whole.Empty())
        text = FetchUncachedSet(proxy, whole, kWholeMessage, kind);
    if (kind == kIMAPResponse_OK && !headerOnly.Empty())
        text = FetchUncachedSet(proxy, headerOnly, kHeaderOnly, kind);
    return text;
}

} // namespace QELProxy
