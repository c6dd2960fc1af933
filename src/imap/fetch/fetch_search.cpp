// Search passes for encrypted messages: the query set (the messages asked
// about, plus neighbours on the header pass), one SEARCH, and the marks.
#include "imap/fetch/fetch_search.h"

#include "core/journal/journal.h"
#include "core/service/tuning_options.h"
#include "imap/frame/exception.h"
#include "imap/session/id_set_tree.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/scope_exit.h"

namespace QELProxy {

namespace {

constexpr const char* kHeaderCriteria =
    "OR HEADER X-QEL-ENCODING-VERSION \".\" HEADER X-QEL-MAPI-ENCODING-VERSION \".\"";

// These body criteria differ on purpose from the classic proxy's: the
// encoded armor terms below also find armor behind quoted-printable or
// Base64 transfer encodings.
constexpr const char* kBodyCriteria =
    "OR TEXT \"multipart/encrypted\" OR TEXT \"multipart/signed\" "
    "OR TEXT \"application/x-pkcs7-mime\" OR TEXT \"application/pkcs7-mime\" "
    "OR TEXT \"* QEL\" OR TEXT \"-----BEGIN PGP\" OR TEXT \"application/pgp-encrypted\" "
    "TEXT \"application/pgp-signature\"";

// The armor line when the body is quoted-printable ("=20" for the blank)
// or Base64 at each of the three byte alignments.
constexpr const char* kEncodedArmorCriteria =
    "OR TEXT \"-----BEGIN=20PGP\" OR TEXT \"LS0tLS1CRUdJTiBQR1Ag\" "
    "OR TEXT \"LS0tQkVHSU4gUEdQI\" TEXT \"LS0tLUJFR0lOIFBHUC\"";

u32 sOption(QELProxyEsotericOption slot)
{
    const i32 value = QELProxyGetEsotericOption(slot);
    return value > 0 ? static_cast<u32>(value) : 0;
}

struct Speculation {
    IMAPMailbox& box;
    IDSetTree& query;
    QELProxyNewIMAP4SearchStrategy strategy;
    u32 total = 0;
    u32 added = 0;
};

// Offers message i as a neighbour: refused when this pass checked it
// already, or when its size would take the total past the byte budget.
bool sConsiderMessageForSpeculativeFetch(Speculation& s, u32 i)
{
    const bool checked = s.strategy == kSearchHeaders ? s.box.IsMessageHeaderChecked(i)
                                                      : s.box.IsMessageBodyChecked(i);
    if (checked)
        return false;
    const u32 size = s.box.GetMessageSize(i);
    const u64 total = static_cast<u64>(s.total) + size;
    if (total > sOption(kQELProxyOption_SearchClumpBytes))
        return false;
    s.query.Insert(i);
    s.total = static_cast<u32>(total);
    ++s.added;
    return true;
}

void sAddNeighbours(IMAPMailbox& box, const IDSetTree& search, u32 n, IDSetTree& query,
                    QELProxyNewIMAP4SearchStrategy strategy)
{
    const u32 clump = sOption(kQELProxyOption_SearchClumpMsg);
    if (n >= clump)
        return;
    const u32 wanted = clump - n;
    const u32 low = search.First();
    const u32 high = search.Last();
    const u32 count = box.GetCount();
    // Unsigned on purpose: a byte budget below 1024 wraps and leaves only
    // the per-neighbour test.
    const u32 limit = sOption(kQELProxyOption_SearchClumpBytes) - 1024u;
    Speculation s{box, query, strategy};
    for (u64 i = static_cast<u64>(high) + 1;
         i < count && i <= static_cast<u64>(high) + clump && s.added < wanted && s.total < limit;
         ++i)
        sConsiderMessageForSpeculativeFetch(s, static_cast<u32>(i));
    for (u32 i = low - 1; i >= 1 && low - i <= clump && s.added < wanted && s.total < limit; --i)
        sConsiderMessageForSpeculativeFetch(s, i);
}

struct Marking {
    IMAPMailbox& box;
    QELProxyNewIMAP4SearchStrategy strategy;
    bool failed;
};

bool sSetIDMapToCheckedTraverse(u32* cell, void* arg)
{
    Marking& m = *static_cast<Marking*>(arg);
    try {
        if (m.failed)
            m.box.SetQELEncoded(*cell, true);
        else if (m.strategy == kSearchHeaders)
            m.box.SetMessageHeaderChecked(*cell);
        else
            m.box.SetMessageBodyChecked(*cell);
    } catch (...) {
        // A message the shadow cannot mark ends the marking, quietly.
        return false;
    }
    return true;
}

void sJournal(QELProxyNewIMAP4SearchStrategy strategy, u32 n, const std::string& set, u32 hits)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("imap-inspect", QELDBG_GetJournal());
    if (node == 0)
        return;
    QELDBG_SetText(node, "pass", strategy == kSearchHeaders ? "header" : "body");
    QELDBG_SetInteger(node, "count", static_cast<i32>(n));
    QELDBG_SetText(node, "MessageSet", set.c_str());
    QELDBG_SetInteger(node, "hits", static_cast<i32>(hits));
}

} // namespace

std::string SearchCriteria(QELProxyNewIMAP4SearchStrategy strategy)
{
    if (strategy == kSearchHeaders) {
        const QELProxyOptionText query = QELProxyGetEsotericText(kQELProxyOption_HeaderQuery);
        if (query == nullptr || query->empty())
            return kHeaderCriteria;
        return "OR (" + *query + ") (" + kHeaderCriteria + ")";
    }
    if (QELProxyGetEsotericOption(kQELProxyOption_SearchEncoded) == 0)
        return kBodyCriteria;
    return std::string("OR (") + kBodyCriteria + ") (" + kEncodedArmorCriteria + ")";
}

QELError SendProxyCommand(IMAPProxy& session, const std::string& command, EResponseType& kind,
                          std::string* reply, IMAPProxy::ConsumeBufferOption consume)
{
    try {
        std::string text = session.SendTaggedCommandToServer(false, kind, command, consume);
        if (reply != nullptr)
            *reply = std::move(text);
        return kQELError_NoErr;
    } catch (const QELNetworkException&) {
        throw;
    } catch (const QELException& e) {
        return e.code();
    } catch (...) {
        return kQELError_Unknown;
    }
}

QELError SearchForEncodedMessages(IMAPProxy& session, const IDSetTree& search, u32 n,
                                  IDSetTree& hits, EResponseType& kind, bool allowNeighbours,
                                  bool& searchFailed, QELProxyNewIMAP4SearchStrategy strategy)
{
    searchFailed = false;
    IMAPMailbox& box = session.GetMailbox();
    IDSetTree query;
    if (allowNeighbours && !search.Empty())
        sAddNeighbours(box, search, n, query, strategy);
    query.Add(search);
    const std::string set = query.AsString();

    const std::string criteria = SearchCriteria(strategy);
    const std::string extra = session.ExtraSearchCriteria();
    const std::string command = extra.empty()
                                    ? "SEARCH " + set + " (" + criteria + ")\r\n"
                                    : "SEARCH " + set + " OR (" + extra + ") (" + criteria + ")\r\n";
    session.searchResults.clear();
    session.collectSEARCHResults = 1;
    QELError err;
    {
        ScopeExit stop([&session] { session.collectSEARCHResults = 0; });
        err = SendProxyCommand(session, command, kind, nullptr, IMAPProxy::kConsumeNone);
    }

    u32 found = 0;
    if (err == kQELError_NoErr && kind == kIMAPResponse_OK) {
        // Used by membership only: the server may list them in any order.
        for (const u32 number : session.searchResults) {
            if (!search.Contains(number) || hits.Contains(number))
                continue;
            hits.Insert(number);
            ++found;
            try {
                box.SetQELEncoded(number, true);
            } catch (const QELNetworkException&) {
                throw;
            } catch (const QELException&) {
                // Still a hit: the FETCH decodes it whatever the shadow knows.
            }
        }
    } else {
        hits.Add(search);
        found = search.Size();
        kind = kIMAPResponse_OK;
        searchFailed = true;
    }
    session.searchResults.clear();
    Marking marking{box, strategy, searchFailed};
    query.Traverse(&sSetIDMapToCheckedTraverse, &marking);
    sJournal(strategy, n, set, found);
    return kQELError_NoErr;
}

} // namespace QELProxy
