// Untagged server responses: the mailbox's size (EXISTS, EXPUNGE), the
// capability list (never relayed), search results, STATUS validity, literal
// mailbox names, and the server's goodbye.
#include "mailproxy/imap4/imap4_untagged.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/imap4/imap4_fetch_walk.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_server_cache.h"
#include "mailproxy/imap4/imap4_shadow_store.h"
#include "mailproxy/imap4/imap4_test_seams.h"

namespace {

constexpr char kGoodbye[] = "* BYE QEL Tesserand IMAP4rev1 service closing connection (proxied "
                            "server said goodbye with: * BYE %b)\r\n";

QELError sReadServer(QELProxyIMAP4Context& imap, u32 pattern, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err = QELProxyMailMatchReadLinev(&imap.mail, kIMAP4Server,
                                                    QELProxyIMAP4Pattern(pattern), 0, spec, outs);
    va_end(outs);
    return err;
}

u64 sLength(const QELProxyMailMatch& match)
{
    return static_cast<u64>(match.end - match.start);
}

QELError sNumber(const QELProxyMailMatch& match, u32* value)
{
    return QELProxyIMAP4ParseNumber(QELProxyIMAP4MatchBytes(match), sLength(match), value)
               ? kQELError_NoErr
               : kQELError_MatchNotFound;
}

QELError sBYE(QELProxyIMAP4Context& imap)
{
    QELProxyMailMatch text{};
    QELError err = QELProxyIMAP4HandleResponseText(&imap, &text);
    if (err == kQELError_NoErr)
        err = QELProxyMailSendFormattedFlush(&imap.mail, kQELProxyDirection_ToClient, kGoodbye,
                                             QELProxyIMAP4MatchBytes(text),
                                             static_cast<u32>(sLength(text)));
    imap.mail.state = kQELProxyMailStateClosing;
    return err;
}

QELError sLIST(QELProxyIMAP4Context& imap)
{
    QELProxyIMAP4MatchCallback literal;
    QELProxyIMAP4MatchCallbackInit(&literal, &imap, kIMAP4Server, nullptr, 0, 0, nullptr);
    QELProxyMailMatchReadLineCallback endOfLine;
    QELProxyMailMatchReadLineCallbackInit(&endOfLine, &imap.mail, kIMAP4Server,
                                          &gQELProxyMailEndOfLineRegEx, 0, "");
    return sReadServer(imap, kQELProxyIMAP4Pattern_LISTOrLSUBResponse, "%13h%0h", &literal,
                       &endOfLine);
}

QELError sAppendResults(QELProxyIMAP4Context& imap, const QELProxyMailMatch& numbers)
{
    const u64 added = sLength(numbers);
    if (added == 0)
        return kQELError_NoErr;
    if (imap.searchResults == nullptr) {
        imap.searchResultsLength = 0;
        imap.searchResultsCapacity = 0;
    }
    const u64 had = imap.searchResultsLength;
    if (had + added + 1 > imap.searchResultsCapacity) {
        const u64 capacity = std::max<u64>(2 * imap.searchResultsCapacity, had + added + 1);
        auto* grown = static_cast<char*>(std::realloc(imap.searchResults, capacity));
        if (grown == nullptr)
            return kQELError_OutOfMemory;
        imap.searchResults = grown;
        imap.searchResultsCapacity = capacity;
    }
    std::memcpy(imap.searchResults + had, QELProxyIMAP4MatchBytes(numbers), added);
    imap.searchResults[had + added] = '\0';
    imap.searchResultsLength = had + added;
    return kQELError_NoErr;
}

QELError sSEARCH(QELProxyIMAP4Context& imap, bool& relay)
{
    relay = imap.relaySEARCHResponses != 0;
    // Group 1 is the whole match but its CR LF: reading group 0 alone spares
    // the engine its subexpression pass over a long list.
    QELProxyMailMatch numbers{};
    const QELError err =
        sReadServer(imap, kQELProxyIMAP4Pattern_SEARCHResponse, "%0m", &numbers);
    if (err != kQELError_NoErr || !imap.collectSEARCHResponses)
        return err;
    numbers.end -= 2;
    numbers.group = kIMAP4SEARCHResponse_Numbers;
    return sAppendResults(imap, numbers);
}

// The mailbox name of a STATUS response, as the cache keys it.
QELError sMailboxName(const QELProxyMailMatch& atom, const QELProxyMailMatch& quoted,
                      const QELProxyMailMatch& literal, u8** name, u32* length, bool* owned)
{
    *owned = false;
    if (quoted.source != nullptr && quoted.start >= 0) {
        *owned = true;
        return QELProxyIMAP4DecodeQuoted(QELProxyIMAP4MatchBytes(quoted),
                                         static_cast<u32>(sLength(quoted)), name, length);
    }
    // The literal's out is written only when a literal was read.
    const QELProxyMailMatch& plain = literal.source != nullptr ? literal : atom;
    *name = const_cast<u8*>(QELProxyIMAP4MatchBytes(plain));
    *length = static_cast<u32>(sLength(plain));
    return kQELError_NoErr;
}

QELError sSTATUS(QELProxyIMAP4Context& imap)
{
    QELProxyMailMatch atom{};
    QELProxyMailMatch quoted{};
    QELProxyMailMatch literal{};
    QELProxyMailMatch attributes{};
    QELProxyIMAP4MatchCallback literalRecord;
    QELProxyIMAP4MatchCallbackInit(&literalRecord, &imap, kIMAP4Server, nullptr, 0, 0, &literal);
    QELProxyMailMatchReadLineCallback attributeRecord;
    QELProxyMailMatchReadLineCallbackInit(&attributeRecord, &imap.mail, kIMAP4Server,
                                          QELProxyIMAP4Pattern(kQELProxyIMAP4Pattern_STATUSResponse2),
                                          0, "%1m");
    QELError err = sReadServer(imap, kQELProxyIMAP4Pattern_SpaceAString, "%2m%3m%5h%0h", &atom,
                               &quoted, &literalRecord, &attributeRecord, &attributes);
    if (err != kQELError_NoErr || attributes.start < 0)
        return err;
    QELProxyMailMatch value{};
    err = QELProxyRegMatchBuffer(&imap.mail.header, QELProxyIMAP4MatchBytes(attributes),
                                 static_cast<u32>(sLength(attributes)), 0,
                                 QELProxyIMAP4Pattern(kQELProxyIMAP4Pattern_UIDVALIDITYStatusAttribute),
                                 0, "%1m", &value);
    if (err == kQELError_MatchNotFound)
        return kQELError_NoErr;
    if (err != kQELError_NoErr)
        return err;
    u32 validity = 0;
    const auto* digits = static_cast<const u8*>(value.source) + value.start;
    if (!QELProxyIMAP4ParseNumber(digits, sLength(value), &validity))
        return kQELError_MatchNotFound;
    u8* name = nullptr;
    u32 nameLength = 0;
    bool owned = false;
    err = sMailboxName(atom, quoted, literal, &name, &nameLength, &owned);
    if (err != kQELError_NoErr)
        return err;
    QELProxyIMAP4CheckCachedValidity(imap, name, nameLength, validity);
    if (owned)
        std::free(name);
    return kQELError_NoErr;
}

QELError sCAPABILITY(QELProxyIMAP4Context& imap, bool& relay)
{
    relay = false;
    const QELError err = QELProxyIMAP4HandleCAPABILITY(&imap);
    if (err != kQELError_NoErr)
        return err;
    return QELProxyMailMatchReadLine(&imap.mail, kIMAP4Server, &gQELProxyMailEndOfLineRegEx, 0,
                                     "");
}

QELError sEXISTS(QELProxyIMAP4Context& imap, const QELProxyMailMatch& number,
                 const QELProxyMailMatch& word)
{
    if ((*QELProxyIMAP4MatchBytes(word) | 0x20) == 'r')
        return kQELError_NoErr; // RECENT
    u32 count = 0;
    if (sNumber(number, &count) != kQELError_NoErr)
        return kQELError_MatchNotFound;
    const u32 shadowed = QELProxyIMAP4CountShadowMessages(&imap.shadow);
    if (count < shadowed) {
        _qelProxyLogDebug(&imap.mail.header, "EXISTS %u below the %u messages known", count,
                          shadowed);
        imap.mail.state = kQELProxyMailStateClosing;
        return kQELError_BadParameters;
    }
    if (count > kQELProxyIMAP4MaxMailboxMessages) {
        _qelProxyLogDebug(&imap.mail.header, "EXISTS %u beyond any mailbox", count);
        imap.mail.state = kQELProxyMailStateClosing;
        return kQELError_BufferTooSmall;
    }
    if (count > shadowed)
        imap.existsCount = count;
    return kQELError_NoErr;
}

QELError sEXPUNGE(QELProxyIMAP4Context& imap, u32 n)
{
    if (n >= 1 && n <= QELProxyIMAP4CountShadowMessages(&imap.shadow)) {
        // Peeked, never fetched: an unknown UID only skips the cache.
        QELProxyIMAP4MailboxMessage removed{};
        const QELError err = QELProxyIMAP4RemoveShadowMessage(&imap.shadow, n, &removed);
        if (err != kQELError_NoErr)
            return err;
        if ((removed.flags & kQELProxyIMAP4Message_UIDKnown) != 0)
            QELProxyIMAP4DeleteCachedMessage(imap, removed.uid);
    } else if (n > imap.existsCount) {
        _qelProxyLogDebug(&imap.mail.header, "EXPUNGE %u beyond the %u messages announced", n,
                          imap.existsCount);
        return kQELError_NoErr;
    }
    if (imap.existsCount > 0)
        --imap.existsCount;
    _qelProxyLogDebug(&imap.mail.header, "deleted 1 message. Shadow mailbox count %d",
                      static_cast<int>(QELProxyIMAP4CountShadowMessages(&imap.shadow)));
    return kQELError_NoErr;
}

QELError sMessageData(QELProxyIMAP4Context& imap, const QELProxyMailMatch& number,
                      const QELProxyMailMatch& word, bool& relay)
{
    u32 n = 0;
    if (sNumber(number, &n) != kQELError_NoErr)
        return kQELError_MatchNotFound;
    if ((*QELProxyIMAP4MatchBytes(word) | 0x20) == 'e')
        return sEXPUNGE(imap, n);
    const QELError err = QELProxyIMAP4TestFETCHResponse
                             ? QELProxyIMAP4TestFETCHResponse(&imap, n, &relay)
                             : QELProxyIMAP4HandleFETCHResponse(&imap, n, &relay);
    // The data of the proxy's own command; during an internal fetch, and
    // during the commands of a client's FETCH, the walk decides (a flag
    // change still reaches the client).
    if (imap.outstandingTag != 0 && imap.internalFetchActive == 0 && imap.fetchInfo == nullptr)
        relay = false;

    return err;
}

} // namespace

QELError QELProxyIMAP4ReadFETCHResponse(QELProxyIMAP4Context* imap, u32 /*number*/,
                                        bool* /*relay*/)
{
    for (;;) {
        QELProxyMailMatch literal{};
        QELError err = sReadServer(*imap, kQELProxyIMAP4Pattern_IMAPLine, "%9m", &literal);
        if (err != kQELError_NoErr || literal.start < 0)
            return err;
        err = QELProxyIMAP4ReadLiteralData(imap, kIMAP4Server, &literal, nullptr);
        if (err != kQELError_NoErr)
            return err;
    }
}

QELError QELProxyIMAP4HandleUntagged(QELProxyIMAP4Context* imap,
                                     QELProxyIMAP4UntaggedResult* result)
{
    QELProxyIMAP4Context& ctx = *imap;
    result->relay = true;
    result->type = 0;
    QELProxyMailMatch kind{};
    QELProxyMailMatch sizeNumber{};
    QELProxyMailMatch sizeWord{};
    QELProxyMailMatch messageNumber{};
    QELProxyMailMatch messageWord{};
    QELError err = sReadServer(ctx, kQELProxyIMAP4Pattern_Response_Type, "%4i%15m%16m%18m%19m",
                               &kind, &sizeNumber, &sizeWord, &messageNumber, &messageWord);
    if (err != kQELError_NoErr)
        return err;
    result->type = static_cast<u8>(kind.group);
    switch (kind.group) {
    case kIMAP4Response_OK:
    case kIMAP4Response_NO:
    case kIMAP4Response_BAD:
        return QELProxyIMAP4HandleResponseText(imap, nullptr);
    case kIMAP4Response_BYE:
        result->relay = false;
        return sBYE(ctx);
    case kIMAP4Response_FLAGS:
        return sReadServer(ctx, kQELProxyIMAP4Pattern_FLAGSResponse, "");
    case kIMAP4Response_LIST:
    case kIMAP4Response_LSUB:
        return sLIST(ctx);
    case kIMAP4Response_SEARCH:
        return sSEARCH(ctx, result->relay);
    case kIMAP4Response_STATUS:
        return sSTATUS(ctx);
    case kIMAP4Response_CAPABILITY:
        return sCAPABILITY(ctx, result->relay);
    case kIMAP4Response_SizeCount:
        return sEXISTS(ctx, sizeNumber, sizeWord);
    case kIMAP4Response_MessageData:
        return sMessageData(ctx, messageNumber, messageWord, result->relay);
    default:
        return kQELError_MatchNotFound;
    }
}
