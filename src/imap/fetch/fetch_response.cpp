// The untagged FETCH responses of the server: what the mailbox shadow and
// the cache learn from them, and whether the client sees the server's
// response or one of the proxy's own, written from the decrypted message.
#include <string>

#include "core/log/logging.h"
#include "imap/cache/imap_cache.h"
#include "imap/fetch/fetch_command_info.h"
#include "imap/fetch/fetch_response.h"
#include "imap/fetch/fetch_response_items.h"
#include "imap/frame/exception.h"
#include "imap/session/id_set_tree.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/server_lines.h"

namespace QELProxy {

namespace {

enum : u32 {
    kItem_ENVELOPE = 2,
    kItem_FLAGS = 3,
    kItem_INTERNALDATE = 4,
    kItem_RFC822 = 5,
    kItem_RFC822_SIZE = 9,
    kItem_BODY = 11,
    kItem_UID = 13,
    kItem_BODYSection = 14,
};

// The cache's entry for the message, when one holds anything of it. Asked
// only when the shadow is bound to a cache: a proxy-disabled mailbox has
// none and still learns flags and sizes.
void sLookUpCached(IMAPProxy& session, u32 seq, FetchResponseItems& items)
{
    IMAPMailbox& box = *session.mailbox;
    u32 uid = 0;
    if (seq < 1 || seq > box.GetCount() || !box.IsCacheValid() ||
        !box.GetMessageUIDNoFetch(seq, uid))
        return;
    QELProxyContext* header = &session.mailContext->header;
    std::shared_ptr<IMAPCacheMessage> found = box.GetCache().AddAndAcquireMessage_shared(
        header, nullptr, 0, nullptr, 0, nullptr, 0, uid, false);
    if (found == nullptr)
        return;
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    const bool body = found->PeekBody(&data, &length);
    const bool structure = found->PeekBodystructure(header, &data, &length);
    if (body || structure || length != 0)
        items.cached = std::move(found);
}

bool sEncoded(IMAPProxy& session, u32 seq)
{
    return MessageStatus(session, seq) == IMAPMailbox::kStatusEncoded;
}

bool sReadKnownItem(IMAPProxy& session, u32 seq, bool& internal, FetchResponseItems& items,
                    bool& forward)
{
    u32 attribute = 0;
    u32 suffix = 0;
    bool structure = false;
    session.MatchFetchCommandAttribute(attribute, suffix, structure);
    switch (attribute) {
    case kItem_ENVELOPE:
        HandleFetchResponseEnvelope(session, items.envelope);
        return true;
    case kItem_FLAGS:
        HandleFetchResponseFlags(session, items.flags);
        internal = false;
        return true;
    case kItem_INTERNALDATE:
        HandleFetchResponseInternalDate(session, items.internalDate);
        return true;
    case kItem_RFC822:
        HandleFetchResponseRFC822(session, seq, suffix == kItem_RFC822_SIZE, forward);
        return true;
    case kItem_BODY:
        HandleFetchResponseBODY(session, seq, internal, structure, forward,
                                structure ? items.bodystructure : items.body);
        return true;
    case kItem_UID:
        HandleFetchResponseUID(session, seq);
        items.sawUID = true;
        return true;
    case kItem_BODYSection:
        session.HandleFetchResponseBODYSection(seq, items, forward);
        return true;
    default:
        return false;
    }
}

// Reads one item; false when it is not one the proxy can read (a server's
// extension item, data that departs from the grammar).
bool sReadItem(IMAPProxy& session, u32 seq, bool& internal, FetchResponseItems& items,
               bool& forward)
{
    try {
        return sReadKnownItem(session, seq, internal, items, forward);
    } catch (const QELMatchNotFoundException&) {
        return false;
    }
}

// An item the proxy cannot read: the rest of the response goes whole. It
// answers nothing; the data of a message known to be encrypted is never
// shown as the server holds it.
void sReadOverRest(IMAPProxy& session, u32 seq, bool& forward)
{
    if (!ReadServerLineWithLiterals(session) || sEncoded(session, seq))
        forward = false;
}

// Whether this response is the answer to the FETCH path's command for its
// message: it carries the UID, and BODY[] when the command asked for it.
bool sAnswers(const IMAPProxy& session, const FetchResponseItems& items)
{
    return items.sawUID && (!session.currentFetchNeedsSection || items.sawSection);
}

void sAnswer(IMAPProxy& session, u32 seq, bool encoded, FetchResponseItems& items)
{
    FetchReplySources sources;
    sources.envelope = items.envelope;
    sources.flags = items.flags;
    sources.internalDate = items.internalDate;
    std::string unquoted;
    if (encoded && (items.cached != nullptr || items.decodedNow)) {
        QELProxyContext* header = &session.mailContext->header;
        unsigned long length = 0;
        if (items.cached != nullptr) {
            const unsigned char* data = nullptr;
            if (items.cached->PeekBody(&data, &length)) {
                sources.message = data;
                sources.messageLength = length;
            }
            const unsigned char* structure = nullptr;
            unsigned long structureLength = 0;
            if (items.cached->PeekBodystructure(header, &structure, &structureLength)) {
                sources.bodystructure = structure;
                sources.bodystructureLength = structureLength;
            }
        }
        sources.size = length;
        if (items.decodedNow) {
            sources.message = items.decoded.data();
            sources.messageLength = items.decoded.size();
            if (items.decodedUncached) {
                sources.bodystructure = nullptr;
                sources.bodystructureLength = 0;
                sources.size = items.decoded.size();
            }
        }
    } else {
        const std::string_view data = SectionData(session, items, unquoted);
        sources.message = reinterpret_cast<const unsigned char*>(data.data());
        sources.messageLength = data.size();
        sources.size = data.size();
        sources.plain = true;
        sources.serverBody = items.body;
        sources.serverBodystructure = items.bodystructure;
    }
    QEL_THROW_IF_ERROR("SendDecodedFetchResponseToClient", WriteFetchReply(session, seq, sources));
}

} // namespace

void IMAPProxy::HandleFetchResponse(u32 seq, bool& forward)
{
    if (!mailbox) {
        // Nothing to learn into: the response goes on as it came.
        if (!ReadServerLineWithLiterals(*this))
            forward = false;
        return;
    }
    bool internal = internalFETCHRunning != 0;
    FetchResponseItems items;
    sLookUpCached(*this, seq, items);
    bool whole = true;
    for (;;) {
        if (!sReadItem(*this, seq, internal, items, forward)) {
            sReadOverRest(*this, seq, forward);
            whole = false;
            break;
        }
        u8 c = 0;
        if (MatchParenOrSpace(c) && c == ' ')
            continue;
        // The rest of the line, and the data of any literal it announces:
        // a relayed response must never end inside a literal.
        if (!ReadServerLineWithLiterals(*this))
            forward = false;
        break;
    }
    const bool encoded = sEncoded(*this, seq);
    const bool answers = whole && sAnswers(*this, items);
    if (answers && currentFetch != nullptr && currentFetchSet != nullptr &&
        currentFetchSet->Contains(seq) &&
        ((encoded && (items.cached != nullptr || items.decodedNow)) || items.plainSection)) {
        sAnswer(*this, seq, encoded, items);
        forward = false;
        currentFetchSet->Delete(seq);
    }
    if (forward && internal)
        forward = false;
    if (forward && answers && currentFetchSet != nullptr)
        currentFetchSet->Delete(seq);
}

QELError IMAPProxy::SendDecodedFetchResponseToClient(
    unsigned long seq, const unsigned char* bodystructure, unsigned long bodystructureLength,
    const unsigned char* message, unsigned long messageLength, QELProxyMailMatch* envelope,
    QELProxyMailMatch* flags, QELProxyMailMatch* internalDate, unsigned long size)
{
    FetchReplySources sources;
    sources.bodystructure = bodystructure;
    sources.bodystructureLength = bodystructure != nullptr ? bodystructureLength : 0;
    sources.message = message;
    sources.messageLength = message != nullptr ? messageLength : 0;
    if (envelope != nullptr)
        sources.envelope = *envelope;
    if (flags != nullptr)
        sources.flags = *flags;
    if (internalDate != nullptr)
        sources.internalDate = *internalDate;
    sources.size = size;
    return WriteFetchReply(*this, seq, sources);
}

} // namespace QELProxy
