// The client's SEARCH: relayed key by key as the client wrote it, each key
// checked against the grammar, and the server's SEARCH lines relayed to the
// client while it runs.
#include "core/log/logging.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_session.h"

namespace {

// NOT, OR and "(" nest no deeper: a client could otherwise nest keys until
// the stack overflows.
constexpr u32 kMaxKeyDepth = 64;

QELError sPiece(QELProxyIMAP4Relay* relay, u32 pattern, u32 literalGroup = 0)
{
    return QELProxyIMAP4RelayPiece(relay, pattern, literalGroup, nullptr, nullptr);
}

QELError sAString(QELProxyIMAP4Relay* relay)
{
    return sPiece(relay, kQELProxyIMAP4Pattern_SpaceAString, kIMAP4AString_Literal);
}

QELError sKey(QELProxyIMAP4Relay* relay, u32 depth);

// "(" and keys up to ")".
QELError sList(QELProxyIMAP4Relay* relay, u32 depth)
{
    QELError err = sKey(relay, depth);
    while (err == kQELError_NoErr) {
        QELProxyMailMatch close{};
        err = QELProxyIMAP4RelayPieceItem(relay, kQELProxyIMAP4Pattern_ListNext, "%3m", &close);
        if (err != kQELError_NoErr || close.start >= 0)
            return err;
        err = sKey(relay, depth);
    }
    return err;
}

QELError sKey(QELProxyIMAP4Relay* relay, u32 depth)
{
    QELProxyMailMatch key{};
    QELError err =
        QELProxyIMAP4RelayPieceItem(relay, kQELProxyIMAP4Pattern_SearchKey, "%2i", &key);
    if (err != kQELError_NoErr)
        return err;
    switch (key.group) {
    case kIMAP4Key_BCC:
    case kIMAP4Key_BODY:
    case kIMAP4Key_CC:
    case kIMAP4Key_FROM:
    case kIMAP4Key_SUBJECT:
    case kIMAP4Key_TEXT:
    case kIMAP4Key_TO:
        return sAString(relay);
    case kIMAP4Key_BEFORE:
    case kIMAP4Key_ON:
    case kIMAP4Key_SINCE:
    case kIMAP4Key_SENTBEFORE:
    case kIMAP4Key_SENTON:
    case kIMAP4Key_SENTSINCE:
        return sPiece(relay, kQELProxyIMAP4Pattern_SpaceDate);
    case kIMAP4Key_KEYWORD:
    case kIMAP4Key_UNKEYWORD:
        return sPiece(relay, kQELProxyIMAP4Pattern_SpaceAtom);
    case kIMAP4Key_HEADER:
        err = sAString(relay);
        return err == kQELError_NoErr ? sAString(relay) : err;
    case kIMAP4Key_LARGER:
    case kIMAP4Key_SMALLER:
        return sPiece(relay, kQELProxyIMAP4Pattern_SpaceNumber);
    case kIMAP4Key_UID:
        return sPiece(relay, kQELProxyIMAP4Pattern_SpaceSet);
    case kIMAP4Key_NOT:
    case kIMAP4Key_OR:
    case kIMAP4Key_OpenParen:
        break;
    default: // the keys without arguments, and a sequence set
        return kQELError_NoErr;
    }
    if (depth >= kMaxKeyDepth)
        return kQELError_MatchNotFound;
    if (key.group == kIMAP4Key_OpenParen)
        return sList(relay, depth + 1);
    err = sPiece(relay, kQELProxyIMAP4Pattern_Space);
    if (err == kQELError_NoErr)
        err = sKey(relay, depth + 1);
    if (err != kQELError_NoErr || key.group == kIMAP4Key_NOT)
        return err;
    err = sPiece(relay, kQELProxyIMAP4Pattern_Space);
    return err == kQELError_NoErr ? sKey(relay, depth + 1) : err;
}

QELError sSearch(QELProxyIMAP4Relay* relay)
{
    QELError err = sPiece(relay, kQELProxyIMAP4Pattern_SEARCHCmd, kIMAP4SEARCHCmd_Literal);
    while (err == kQELError_NoErr) {
        QELProxyMailMatch end{};
        err = QELProxyIMAP4RelayPieceItem(relay, kQELProxyIMAP4Pattern_SpaceOrEndOfLine, "%3m",
                                          &end);
        if (err != kQELError_NoErr)
            return err;
        if (end.start >= 0) {
            relay->complete = 1;
            return QELProxyIMAP4RelayReplies(relay, nullptr);
        }
        err = sKey(relay, 0);
    }
    return err;
}

} // namespace

QELError QELProxyIMAP4HandleSEARCH(QELProxyIMAP4Relay* relay)
{
    QELProxyIMAP4Context& imap = *relay->imap;
    imap.relaySEARCHResponses = 1;
    const QELError err = sSearch(relay);
    imap.relaySEARCHResponses = 0;
    return err;
}
