// The header and body passes: the criteria, the neighbours a header pass
// takes along, the proxy's SEARCH command and the marking of what it found.
// Result numbers are read one at a time into a set; nothing assumes the
// server sorted them.
#include "mailproxy/imap4/imap4_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/entry_guard.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "core/service/proxy_context.h"
#include "core/service/tuning_options.h"
#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

namespace {

constexpr char kHeaderCriteria[] =
    "OR HEADER X-QEL-ENCODING-VERSION \".\" HEADER X-QEL-MAPI-ENCODING-VERSION \".\"";
// The object-based proxy's body criteria hold two more terms; the lists
// differ on purpose, each proxy keeping the terms its own decoding needs.
constexpr char kBodyCriteria[] =
    "OR TEXT \"multipart/encrypted\" OR TEXT \"multipart/signed\" OR TEXT "
    "\"application/x-pkcs7-mime\" OR TEXT \"application/pkcs7-mime\" OR TEXT \"* QEL\" TEXT "
    "\"-----BEGIN PGP\"";
// The armor line in quoted-printable text, and in Base64 at each of the
// three byte alignments of a quad.
constexpr char kEncodedArmorCriteria[] =
    "OR TEXT \"-----BEGIN=20PGP\" OR TEXT \"LS0tLS1CRUdJTiBQR1Ag\" OR TEXT "
    "\"LS0tQkVHSU4gUEdQI\" TEXT \"LS0tLUJFR0lOIFBHUC\"";

constexpr u32 kChecked = kQELProxyIMAP4Message_HeaderChecked | kQELProxyIMAP4Message_BodyChecked;
constexpr u32 kCheckedEncoded = kChecked | kQELProxyIMAP4Message_Encoded;
constexpr u32 kRoomBytes = 1024;

u32 sOption(QELProxyEsotericOption slot)
{
    const i32 value = QELProxyGetEsotericOption(slot);
    return value > 0 ? static_cast<u32>(value) : 0;
}

u32 sCheckedBit(QELProxyIMAP4SearchStrategy strategy)
{
    return strategy == kQELProxyIMAP4Search_Header ? kQELProxyIMAP4Message_HeaderChecked
                                                   : kQELProxyIMAP4Message_BodyChecked;
}

// Adds up to `wanted` unchecked neighbours of `set` (forward, then backward)
// into `speculative`; returns how many.
u32 sAddNeighbours(QELProxyIMAP4Context& imap, QELProxyTree** set, QELProxyTree** speculative,
                   u32 count, u32* bytes, QELProxyIMAP4SearchStrategy strategy)
{
    const u32 clumpMsg = sOption(kQELProxyOption_SearchClumpMsg);
    const u64 clumpBytes = sOption(kQELProxyOption_SearchClumpBytes);
    if (count >= clumpMsg)
        return 0;
    SpeculativeSearchInfo info{&imap, speculative, clumpMsg - count, 0, 0, strategy};
    QELProxyTreeTraverse(set, QELProxyIMAP4SpeculativeSearchProc, &info);
    if (info.lowest == 0)
        return 0;
    const u64 byteLimit = clumpBytes > kRoomBytes ? clumpBytes - kRoomBytes : 0;
    const u32 shadowCount = QELProxyIMAP4CountShadowMessages(&imap.shadow);
    u32 added = 0;
    const auto more = [&] { return added < info.wanted && *bytes < byteLimit; };
    const u64 forwardEnd = static_cast<u64>(info.highest) + clumpMsg;
    for (u64 n = static_cast<u64>(info.highest) + 1; n < shadowCount && n <= forwardEnd && more();
         ++n)
        added += QELProxyIMAP4ConsiderMessageForSpeculativeFetch(&imap, speculative,
                                                                 static_cast<u32>(n), bytes,
                                                                 strategy);
    for (u32 n = info.lowest - 1; n >= 1 && info.lowest - n <= clumpMsg && more(); --n)
        added += QELProxyIMAP4ConsiderMessageForSpeculativeFetch(&imap, speculative, n, bytes,
                                                                 strategy);
    return added;
}

// The command's criteria: the pass's own, with the context's extra criteria
// copied under the read lock (a host may replace them at any time).
std::string sCommandArguments(QELProxyIMAP4Context& imap, const char* setText,
                              QELProxyIMAP4SearchStrategy strategy)
{
    const std::string criteria = QELProxyIMAP4SearchCriteria(strategy);
    std::string extra;
    QELProxyContext* context = &imap.mail.header;
    if (QELProxyLockContextForReading(context) == kQELError_NoErr) {
        if (imap.additionalSEARCHCriteria != nullptr)
            extra = imap.additionalSEARCHCriteria;
        QELProxyUnlockContext(context);
    }
    std::string command(setText);
    if (extra.empty())
        command += " (" + criteria + ")";
    else
        command += " OR (" + extra + ") (" + criteria + ")";
    return command;
}

// Reads the collected result numbers; each known record is marked found,
// and the numbers of `set` become hits.
QELError sTakeResults(QELProxyIMAP4Context& imap, QELProxyTree** set, QELProxyTree** hits,
                      u32* found)
{
    const char* text = imap.searchResults;
    const u64 length = imap.searchResultsLength;
    for (u64 at = 0; text != nullptr && at < length;) {
        while (at < length && (text[at] < '0' || text[at] > '9'))
            ++at;
        const u64 start = at;
        while (at < length && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == start)
            break;
        u32 number = 0;
        QELProxyIMAP4MailboxMessage* record = nullptr;
        if (!QELProxyIMAP4ParseNumber(reinterpret_cast<const u8*>(text + start), at - start,
                                      &number) ||
            number == 0 ||
            QELProxyIMAP4GetShadowMessage(&imap, &record, number,
                                          kQELProxyIMAP4Access_FetchWindow) != kQELError_NoErr ||
            record == nullptr) {
            // A number the shadow does not hold says nothing about the set.
            _qelProxyLogDebug(&imap.mail.header, "search result %b skipped: no such message",
                              text + start, static_cast<u32>(at - start));
            continue;
        }
        record->flags |= kCheckedEncoded;
        ++*found;
        if (QELProxyIMAP4IDMapContains(set, number) &&
            QELProxyIMAP4IDMapAdd(hits, number) != kQELError_NoErr)
            return kQELError_OutOfMemory;
    }
    return kQELError_NoErr;
}

void sClearResults(QELProxyIMAP4Context& imap)
{
    std::free(imap.searchResults);
    imap.searchResults = nullptr;
    imap.searchResultsLength = 0;
    imap.searchResultsCapacity = 0;
}

QELError sSearch(QELProxyIMAP4Context& imap, QELProxyTree** set, u32 count, QELProxyTree** hits,
                 u8* type, QELProxyMailMatch* line, u8 speculative, u8* failed,
                 QELProxyIMAP4SearchStrategy strategy, u64 node)
{
    *failed = 0;
    QELProxyTree* neighbours = nullptr;
    QELProxyTreeInit(&neighbours);
    struct Cleanup {
        QELProxyTree** set;
        ~Cleanup() { QELProxyIMAP4IDMapFree(set); }
    } cleanup{&neighbours};
    u32 bytes = 0;
    u32 added = speculative ? sAddNeighbours(imap, set, &neighbours, count, &bytes, strategy) : 0;
    QELProxyTree** searched = set;
    if (added > 0) {
        if (!QELProxyTreeTraverse(set, QELProxyIMAP4AddIDMapTraverse, &neighbours))
            return kQELError_OutOfMemory;
        searched = &neighbours;
        count += added;
    }
    char* setText = nullptr;
    QELError err = QELProxyIMAP4IDMapToSequenceSet(searched, &setText);
    if (err != kQELError_NoErr)
        return err;
    std::unique_ptr<char, decltype(&std::free)> ownedSet(setText, &std::free);
    QELDBG_SetInteger(node, "bytes", static_cast<i32>(bytes));
    QELDBG_SetInteger(node, "count", static_cast<i32>(count));
    QELDBG_SetText(node, "query", setText != nullptr ? setText : "");
    const std::string arguments =
        sCommandArguments(imap, setText != nullptr ? setText : "", strategy);
    sClearResults(imap);
    imap.collectSEARCHResponses = 1;
    u8 reply = 0;
    err = QELProxyIMAP4SendTaggedCommandToServer(&imap, 0, &reply, line, "SEARCH %b\r\n",
                                                 arguments.data(),
                                                 static_cast<u32>(arguments.size()));
    imap.collectSEARCHResponses = 0;
    if (type != nullptr)
        *type = reply;
    u32 found = 0;
    if (err == kQELError_NoErr && reply == kIMAP4Reply_OK) {
        err = sTakeResults(imap, set, hits, &found);
        QELDBG_SetInteger(node, "hits", static_cast<i32>(found));
    } else {
        _qelProxyLogDebug(&imap.mail.header,
                          "search failed (%d): every searched message counts as encoded", err);
        err = kQELError_NoErr;
        *failed = 1;
        if (type != nullptr)
            *type = kIMAP4Reply_OK;
        if (!QELProxyTreeTraverse(set, QELProxyIMAP4AddIDMapTraverse, hits))
            err = kQELError_OutOfMemory;
    }
    sClearResults(imap);
    const bool ok = err == kQELError_NoErr;
    QELProxyIMAP4SetIDMapToCheckedInfo mark{
        &imap, static_cast<u8>(ok && strategy == kQELProxyIMAP4Search_Header),
        static_cast<u8>(ok && strategy == kQELProxyIMAP4Search_Body), *failed};
    if (added > 0)
        QELProxyTreeTraverse(&neighbours, QELProxyIMAP4SetIDMapToCheckedTraverse, &mark);
    QELProxyTreeTraverse(set, QELProxyIMAP4SetIDMapToCheckedTraverse, &mark);
    return err;
}

} // namespace

std::string QELProxyIMAP4SearchCriteria(QELProxyIMAP4SearchStrategy strategy)
{
    if (strategy == kQELProxyIMAP4Search_Header) {
        const QELProxyOptionText query = QELProxyGetEsotericText(kQELProxyOption_HeaderQuery);
        if (!query || query->empty())
            return kHeaderCriteria;
        return "OR (" + *query + ") (" + kHeaderCriteria + ")";
    }
    if (QELProxyGetEsotericOption(kQELProxyOption_SearchEncoded) == 0)
        return kBodyCriteria;
    return std::string("OR (") + kBodyCriteria + ") (" + kEncodedArmorCriteria + ")";
}

bool QELProxyIMAP4SpeculativeSearchProc(void* data, void* arg)
{
    auto* info = static_cast<SpeculativeSearchInfo*>(arg);
    const u32 number = static_cast<QELProxyIMAP4IDMapNode*>(data)->number;
    if (info->lowest == 0 || number < info->lowest)
        info->lowest = number;
    info->highest = std::max(info->highest, number);
    return true;
}

u8 QELProxyIMAP4ConsiderMessageForSpeculativeFetch(QELProxyIMAP4Context* imap,
                                                   QELProxyTree** speculative, u32 index,
                                                   u32* bytes, QELProxyIMAP4SearchStrategy strategy)
{
    QELProxyIMAP4MailboxMessage* record = nullptr;
    if (QELProxyIMAP4PeekShadowMessage(imap, &record, index) != kQELError_NoErr ||
        record == nullptr || (record->flags & sCheckedBit(strategy)) != 0)
        return 0;
    const u64 size = record->size != 0 ? record->size : sOption(kQELProxyOption_MsgSizeGuess);
    if (*bytes + size > sOption(kQELProxyOption_SearchClumpBytes))
        return 0;
    if (QELProxyIMAP4IDMapContains(speculative, index) ||
        QELProxyIMAP4IDMapAdd(speculative, index) != kQELError_NoErr)
        return 0;
    *bytes = static_cast<u32>(*bytes + size);
    return 1;
}

bool QELProxyIMAP4SetIDMapToCheckedTraverse(void* data, void* arg)
{
    const auto* info = static_cast<const QELProxyIMAP4SetIDMapToCheckedInfo*>(arg);
    const u32 number = static_cast<QELProxyIMAP4IDMapNode*>(data)->number;
    QELProxyIMAP4MailboxMessage* record = nullptr;
    if (QELProxyIMAP4PeekShadowMessage(info->context, &record, number) != kQELError_NoErr ||
        record == nullptr)
        return true;
    if (info->failed)
        record->flags |= kCheckedEncoded;
    if (info->headerPass)
        record->flags |= kQELProxyIMAP4Message_HeaderChecked;
    if (info->bodyPass)
        record->flags |= kQELProxyIMAP4Message_BodyChecked;
    return true;
}

QELError QELProxyIMAP4SearchForEncodedMessages(QELProxyIMAP4Context* imap, QELProxyTree** set,
                                               u32 count, QELProxyTree** hits, u8* type,
                                               QELProxyMailMatch* line, u8 speculative,
                                               u8* failed, QELProxyIMAP4SearchStrategy strategy)
{
    u64 node = 0;
    if (QELDBG_Procs() != nullptr) {
        node = QELDBG_NewNode("imap-inspect", QELDBG_GetJournal());
        QELDBG_SetInteger(node, "strategy", strategy);
    }
    u8 failedHere = 0;
    const QELError err = qel::Guarded(kQELError_OutOfMemory, [&] {
        return sSearch(*imap, set, count, hits, type, line, speculative, &failedHere, strategy,
                       node);
    });
    if (failed != nullptr)
        *failed = failedHere;
    if (err != kQELError_NoErr) {
        QELDBG_SetInteger(node, "err", err);
        QELDBG_SetText(node, "label", "sSEARCHForQELEncodedMessages");
    }
    if (node != 0)
        QELDBG_EndNode(node);
    return err;
}

QELError QELProxyIMAP4SetAdditionalSEARCHCriteriaForProcessing(QELProxyContext* context,
                                                              const char* criteria)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    _qelProxyLogDebug(context, "Setting additional search criteria for processing");
    // The criteria go into a command line, where a line break would start a
    // command of the host's making.
    if (criteria != nullptr && std::strpbrk(criteria, "\r\n") != nullptr) {
        _qelProxyLogCritical(context, "Unable to set additional search criteria for processing");
        return kQELError_BadParameters;
    }
    QELError err = QELProxyLockContextForWriting(context);
    if (err != kQELError_NoErr) {
        _qelProxyLogCritical(context, "Unable to set additional search criteria for processing");
        return err;
    }
    QELProxyIMAP4Context* imap = QELProxyIMAP4ContextOf(context);
    std::free(imap->additionalSEARCHCriteria);
    imap->additionalSEARCHCriteria = criteria != nullptr ? strdup(criteria) : nullptr;
    err = imap->additionalSEARCHCriteria != nullptr ? kQELError_NoErr : kQELError_OutOfMemory;
    QELProxyUnlockContext(context);
    if (err == kQELError_NoErr)
        _qelProxyLogDebug(context, "Set additional search criteria for processing to: %s",
                          criteria);
    else
        _qelProxyLogCritical(context, "Unable to set additional search criteria for processing");
    return err;
}
