// A client's FETCH: parsed, cut into clumps, each clump sorted into cached
// encoded, uncached encoded and other messages (searching the server for the
// ones not known yet), and each class asked of the server in its own way.
// The client gets its tag with the server's last tagged reply.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/entry_guard.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "core/service/tuning_options.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/imap4/imap4_fetch_request.h"
#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_search.h"
#include "mailproxy/imap4/imap4_session.h"
#include "mailproxy/imap4/imap4_shadow.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

namespace {

constexpr u32 kChecked = kQELProxyIMAP4Message_HeaderChecked | kQELProxyIMAP4Message_BodyChecked;

// A set freed with its scope.
struct Set {
    QELProxyTree* root = nullptr;
    Set() { QELProxyTreeInit(&root); }
    ~Set() { QELProxyIMAP4IDMapFree(&root); }
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;
    QELProxyTree** get() { return &root; }
    u32 Count() { return QELProxyTreeCountNodes(&root); }
    bool Empty() { return root == nullptr || Count() == 0; }
};

struct Fetch {
    QELProxyIMAP4Context& imap;
    QELProxyIMAP4FetchCommandInfo& info;
    u8 type = 0;           // the server's last tagged reply
    std::string replyText; // from its status word on
    bool replied = false;
};

bool sLastOK(const Fetch& fetch)
{
    return !fetch.replied || fetch.type == kIMAP4Reply_OK;
}

// A proxy command over `set`; its tagged reply becomes the last one.
QELError sCommand(Fetch& fetch, QELProxyTree** set, u8 pendingClass, const char* format,
                  const std::string& items)
{
    char* setText = nullptr;
    QELError err = QELProxyIMAP4IDMapToSequenceSet(set, &setText);
    if (err != kQELError_NoErr)
        return err;
    QELProxyIMAP4Context& imap = fetch.imap;
    // The responses take numbers out of the pending set through the
    // context's root, which the set gets back afterwards.
    QELProxyTree** pending = pendingClass != kQELProxyIMAP4Pending_None ? set : nullptr;
    imap.fetchPendingSet = pending != nullptr ? *pending : nullptr;
    imap.fetchPendingClass = pendingClass;
    QELProxyMailMatch line{};
    u8 type = 0;
    err = QELProxyIMAP4SendTaggedCommandToServer(&imap, 0, &type, &line, format, setText,
                                                 static_cast<u32>(std::strlen(setText)),
                                                 items.data(), static_cast<u32>(items.size()));
    std::free(setText);
    if (pending != nullptr)
        *pending = imap.fetchPendingSet;
    imap.fetchPendingSet = nullptr;
    imap.fetchPendingClass = kQELProxyIMAP4Pending_None;
    if (err != kQELError_NoErr)
        return err;
    fetch.type = type;
    fetch.replied = true;
    if (line.source != nullptr && line.end > line.start)
        fetch.replyText.assign(reinterpret_cast<const char*>(QELProxyIMAP4MatchBytes(line)),
                               static_cast<size_t>(line.end - line.start));
    return kQELError_NoErr;
}

std::string sOwnItems(const QELProxyIMAP4FetchCommandInfo& info)
{
    std::string items;
    if (info.envelope)
        items += " ENVELOPE";
    if (info.flags)
        items += " FLAGS";
    if (info.internalDate)
        items += " INTERNALDATE";
    return items;
}

void sMarkUnchecked(QELProxyIMAP4Context& imap, QELProxyTree** set, u32 bits)
{
    struct Mark {
        QELProxyIMAP4Context* imap;
        u32 bits;
    } mark{&imap, bits};
    QELProxyTreeTraverse(
        set,
        [](void* data, void* arg) {
            const auto* m = static_cast<Mark*>(arg);
            QELProxyIMAP4MailboxMessage* record = nullptr;
            if (QELProxyIMAP4PeekShadowMessage(m->imap, &record,
                                               static_cast<QELProxyIMAP4IDMapNode*>(data)->number) ==
                    kQELError_NoErr &&
                record != nullptr && (record->flags & kQELProxyIMAP4Message_Encoded) == 0)
                record->flags |= m->bits;
            return true;
        },
        &mark);
}

// The two passes over the clump's unchecked messages; hits join `encoded`.
// A disabled pass counts as run without hits, so that its messages' data is
// not withheld for want of its bit.
QELError sSearchUnchecked(Fetch& fetch, QELProxyTree** unchecked, QELProxyTree** encoded)
{
    QELProxyIMAP4Context& imap = fetch.imap;
    const bool header = QELProxyGetEsotericOption(kQELProxyOption_HeaderSearch) != 0;
    const bool body = QELProxyGetEsotericOption(kQELProxyOption_BodySearch) != 0;
    const std::pair<bool, QELProxyIMAP4SearchStrategy> passes[] = {
        {header, kQELProxyIMAP4Search_Header}, {body, kQELProxyIMAP4Search_Body}};
    for (const auto& [enabled, strategy] : passes) {
        const u32 count = QELProxyTreeCountNodes(unchecked);
        if (!enabled || count == 0)
            continue;
        Set hits;
        u8 failed = 0;
        QELProxyMailMatch line{};
        u8 type = 0;
        const QELError err = QELProxyIMAP4SearchForEncodedMessages(
            &imap, unchecked, count, hits.get(), &type, &line,
            strategy == kQELProxyIMAP4Search_Header ? 1 : 0, &failed, strategy);
        if (err != kQELError_NoErr)
            return err;
        if (!QELProxyTreeTraverse(hits.get(), QELProxyIMAP4AddIDMapTraverse, encoded))
            return kQELError_OutOfMemory;
        QELProxyTreeTraverse(hits.get(), QELProxyIMAP4SubtractIDMapTraverse, unchecked);
    }
    u32 bits = 0;
    if (!header)
        bits |= kQELProxyIMAP4Message_HeaderChecked;
    if (!body)
        bits |= kQELProxyIMAP4Message_BodyChecked;
    if (bits != 0)
        sMarkUnchecked(imap, unchecked, bits);
    return kQELError_NoErr;
}

// Moves the clump's encoded messages into `cached` and `uncached`.
QELError sSort(Fetch& fetch, QELProxyTree** clump, QELProxyTree** cached,
               QELProxyTree** uncached)
{
    QELProxyIMAP4Context& imap = fetch.imap;
    Set encoded;
    Set unchecked;
    QELError err =
        QELProxyIMAP4FilterIDMapIntoNewIDMap(&imap, clump, encoded.get(), unchecked.get(), nullptr, nullptr);
    if (err == kQELError_NoErr)
        err = sSearchUnchecked(fetch, unchecked.get(), encoded.get());
    if (err != kQELError_NoErr)
        return err;
    Set encodedAgain;
    Set none;
    err = QELProxyIMAP4FilterIDMapIntoNewIDMap(&imap, encoded.get(), encodedAgain.get(), none.get(), cached,
                                              uncached);
    if (err != kQELError_NoErr)
        return err;
    QELProxyTreeTraverse(encoded.get(), QELProxyIMAP4SubtractIDMapTraverse, clump);
    return kQELError_NoErr;
}

QELError sLogLeft(Fetch& fetch, QELProxyTree** set, const char* what)
{
    const u32 left = QELProxyTreeCountNodes(set);
    if (left != 0 && fetch.type == kIMAP4Reply_OK)
        _qelProxyLogCritical(&fetch.imap.mail.header, "unable to complete fetch for %lu %s items",
                             static_cast<unsigned long>(left), what);
    return kQELError_NoErr;
}

QELError sCachedClass(Fetch& fetch, QELProxyTree** cached, QELProxyTree** uncached)
{
    if (QELProxyTreeCountNodes(cached) == 0 || !sLastOK(fetch))
        return kQELError_NoErr;
    Set seen;
    if (fetch.info.notAllPeek &&
        !QELProxyTreeTraverse(cached, QELProxyIMAP4AddIDMapTraverse, seen.get()))
        return kQELError_OutOfMemory;
    QELError err = sCommand(fetch, cached, kQELProxyIMAP4Pending_Cached, "FETCH %b (UID%b)\r\n",
                            sOwnItems(fetch.info));
    if (err != kQELError_NoErr)
        return err;
    if (fetch.type == kIMAP4Reply_OK && QELProxyTreeCountNodes(cached) != 0) {
        _qelProxyLogCritical(&fetch.imap.mail.header,
                             "unable to complete fetch for %lu cached items",
                             static_cast<unsigned long>(QELProxyTreeCountNodes(cached)));
        if (!QELProxyTreeTraverse(cached, QELProxyIMAP4AddIDMapTraverse, uncached))
            return kQELError_OutOfMemory;
        QELProxyTreeTraverse(cached, QELProxyIMAP4SubtractIDMapTraverse, seen.get());
    }
    if (!fetch.info.notAllPeek || seen.Empty() || !sLastOK(fetch))
        return kQELError_NoErr;
    return sCommand(fetch, seen.get(), kQELProxyIMAP4Pending_None, "STORE %b +FLAGS (\\SEEN)%b\r\n",
                    "");
}

QELError sClump(Fetch& fetch, QELProxyTree** clump, bool expensive)
{
    QELProxyIMAP4Context& imap = fetch.imap;
    Set cached;
    Set uncached;
    const bool sortable = !(imap.clientSentOVID && !imap.folderIgnored);
    if (expensive && sortable) {
        const QELError err = sSort(fetch, clump, cached.get(), uncached.get());
        if (err != kQELError_NoErr)
            return err;
    } else if (expensive) {
        // Records shadowed before the client's OVID are still unchecked;
        // the client decrypts them itself.
        sMarkUnchecked(imap, clump, kChecked);
    }
    imap.fetchInfo = &fetch.info;
    QELError err = sCachedClass(fetch, cached.get(), uncached.get());
    if (err == kQELError_NoErr && !uncached.Empty() && sLastOK(fetch)) {
        const std::string items =
            std::string(fetch.info.notAllPeek ? "" : ".PEEK") + "[]" + sOwnItems(fetch.info);
        err = sCommand(fetch, uncached.get(), kQELProxyIMAP4Pending_Uncached, "FETCH %b (UID BODY%b)\r\n",
                       items);
        if (err == kQELError_NoErr)
            err = sLogLeft(fetch, uncached.get(), "uncached");
    }
    if (err == kQELError_NoErr && QELProxyTreeCountNodes(clump) != 0 && sLastOK(fetch)) {
        err = sCommand(fetch, clump, kQELProxyIMAP4Pending_Passthrough, "FETCH %b %b\r\n",
                       QELProxyIMAP4PassthroughItems(fetch.info));
        if (err == kQELError_NoErr)
            err = sLogLeft(fetch, clump, "passthrough");
    }
    imap.fetchInfo = nullptr;
    return err;
}

u32 sClumpSize(const QELProxyIMAP4FetchCommandInfo& info, u32 setSize)
{
    // A clump option of 0 or below would send nothing and never reply.
    if (QELProxyIMAP4FetchIsExpensive(info)) {
        const i32 option = QELProxyGetEsotericOption(kQELProxyOption_ExpensiveFetchClump);
        return option > 0 ? static_cast<u32>(option) : 1;
    }
    const i32 option = QELProxyGetEsotericOption(kQELProxyOption_PassthroughFetchClump);
    const u32 passthrough = option > 0 ? static_cast<u32>(option) : 1;
    return std::max<u32>(1, std::min(setSize, passthrough));
}

QELError sFetch(QELProxyIMAP4Relay* relay, QELProxyIMAP4FetchCommandInfo& info,
                QELProxyTree** whole)
{
    QELProxyIMAP4Context& imap = *relay->imap;
    QELError err = QELProxyIMAP4InitFetchCommandInfoFromClient(&imap, &info, whole);
    if (err == kQELError_BufferTooSmall) {
        // A field-name literal the proxy cannot take: refused before any
        // continuation, so the client sends nothing more of the line.
        relay->complete = 1;
        return QELProxyMailSendFormattedNoFlush(&imap.mail, kQELProxyDirection_ToClient,
                                                "%b NO [TOOBIG] Literal too large\r\n",
                                                relay->tag, relay->tagLength);
    }
    if (err != kQELError_NoErr)
        return err;
    relay->complete = 1; // the whole line was read
    if (QELDBG_Procs() != nullptr)
        QELDBG_QELProxyIMAP4FetchCommandInfo(&info, QELDBG_GetJournal());
    const u32 total = QELProxyTreeCountNodes(whole);
    if (total == 0)
        return QELProxyMailSendFormattedNoFlush(&imap.mail, kQELProxyDirection_ToClient,
                                                "%b OK Completed\r\n", relay->tag,
                                                relay->tagLength);
    const bool expensive = QELProxyIMAP4FetchIsExpensive(info);
    const u32 size = sClumpSize(info, total);
    Fetch fetch{imap, info, 0, {}, false};
    while (err == kQELError_NoErr && sLastOK(fetch)) {
        Set clump;
        err = QELProxyIMAP4SplitIDMap(whole, clump.get(), size);
        if (err != kQELError_NoErr || clump.Empty())
            break;
        err = sClump(fetch, clump.get(), expensive);
    }
    imap.fetchInfo = nullptr;
    if (err != kQELError_NoErr || !fetch.replied)
        return err;
    return QELProxyMailSendFormattedNoFlush(&imap.mail, kQELProxyDirection_ToClient, "%b %b",
                                            relay->tag, relay->tagLength, fetch.replyText.data(),
                                            static_cast<u32>(fetch.replyText.size()));
}

} // namespace

QELError QELProxyIMAP4HandleFETCH(QELProxyIMAP4Relay* relay)
{
    QELProxyIMAP4FetchCommandInfo info{};
    QELProxyTree* whole = nullptr;
    QELProxyTreeInit(&whole);
    const QELError err = qel::Guarded(kQELError_OutOfMemory, [&] {
        return sFetch(relay, info, &whole);
    });
    relay->imap->fetchInfo = nullptr;
    relay->imap->fetchPendingSet = nullptr;
    relay->imap->fetchPendingClass = kQELProxyIMAP4Pending_None;
    QELProxyIMAP4FreeFetchCommandInfo(&info);
    QELProxyIMAP4IDMapFree(&whole);
    return err;
}
