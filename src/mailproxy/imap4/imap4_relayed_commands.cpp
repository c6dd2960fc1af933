// The commands the proxy relays to the server as they stand: their pieces,
// the replies, and what the session records on the way (the selected
// mailbox, the cache's clean-up after DELETE and RENAME).
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/log/logging.h"
#include "core/service/tuning_options.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_server_cache.h"
#include "mailproxy/imap4/imap4_session.h"

namespace {

bool sTookPart(const QELProxyMailMatch& match)
{
    return match.start >= 0 && match.end >= match.start;
}

// An astring's value: the atom or literal bytes as they are, the quoted
// string unescaped; a NUL-terminated malloc'ed copy.
QELError sAStringValue(const QELProxyMailMatch& value, const QELProxyMailMatch& quoted, char** out,
                       u32* outLength)
{
    if (sTookPart(quoted)) {
        u8* decoded = nullptr;
        u32 length = 0;
        const QELError err = QELProxyIMAP4DecodeQuoted(
            QELProxyIMAP4MatchBytes(quoted), static_cast<u32>(quoted.end - quoted.start),
            &decoded, &length);
        if (err != kQELError_NoErr)
            return err;
        auto* text = static_cast<char*>(std::realloc(decoded, length + 1));
        if (text == nullptr) {
            std::free(decoded);
            return kQELError_OutOfMemory;
        }
        text[length] = '\0';
        *out = text;
        *outLength = length;
        return kQELError_NoErr;
    }
    if (!sTookPart(value))
        return kQELError_MatchNotFound;
    const u32 length = static_cast<u32>(value.end - value.start);
    auto* text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(text, QELProxyIMAP4MatchBytes(value), length);
    text[length] = '\0';
    *out = text;
    *outLength = length;
    return kQELError_NoErr;
}

bool sHasIdentity(const QELProxyIMAP4Context& imap)
{
    return imap.mail.serverAddress != 0 && imap.mail.serverPort != 0;
}

void sDeleteCachedMailbox(QELProxyIMAP4Context& imap, const QELProxyMailMatch& value,
                          const QELProxyMailMatch& quoted)
{
    if (!sHasIdentity(imap)) {
        _qelProxyLogDebug(&imap.mail.header, "no server identity: the message cache is not used");
        return;
    }
    char* name = nullptr;
    u32 length = 0;
    if (sAStringValue(value, quoted, &name, &length) != kQELError_NoErr)
        return;
    static const u8 kNoUser[1] = {0};
    const QELError err = QELProxyMailCacheDeleteMessagesInMailbox(
        &imap.mail.header, imap.mail.userName != nullptr ? imap.mail.userName : kNoUser,
        imap.mail.userNameLength, reinterpret_cast<const u8*>(name), length, 0);
    _qelProxyLogCriticalIfQELError(&imap.mail.header, err, "removing a mailbox's cached messages");
    std::free(name);
}

void sUpdateFolderIgnored(QELProxyIMAP4Context& imap)
{
    imap.folderIgnored = 0;
    const QELProxyOptionText ignore = QELProxyGetEsotericText(kQELProxyOption_IMAPFolderIgnore);
    if (!ignore || ignore->empty() || imap.mailboxName == nullptr)
        return;
    const size_t length = ignore->size();
    if (imap.mailboxNameLength < length)
        return;
    const char* tail = imap.mailboxName + imap.mailboxNameLength - length;
    imap.folderIgnored = strncasecmp(tail, ignore->data(), length) == 0 ? 1 : 0;
}

QELError sSELECTorEXAMINE(QELProxyIMAP4Relay* relay)
{
    QELProxyIMAP4Context& imap = *relay->imap;
    QELProxyIMAP4Unselect(&imap);
    imap.mail.state = kQELProxyIMAP4State_Authenticated;
    QELProxyMailMatch value{};
    QELProxyMailMatch quoted{};
    QELError err = QELProxyIMAP4RelayPiece(relay, kQELProxyIMAP4Pattern_SpaceAString,
                                           kIMAP4AString_Literal, &value, &quoted);
    u8 type = 0;
    if (err == kQELError_NoErr)
        err = QELProxyIMAP4RelayEnd(relay, &type);
    if (err == kQELError_NoErr && type == kIMAP4Reply_OK && imap.uidValiditySeen) {
        err = sAStringValue(value, quoted, &imap.mailboxName, &imap.mailboxNameLength);
        if (err == kQELError_NoErr) {
            if (strcasecmp(imap.mailboxName, "INBOX") == 0 && imap.mailboxNameLength == 5)
                std::memcpy(imap.mailboxName, "INBOX", 5);
            if (sHasIdentity(imap))
                QELProxyIMAP4CheckCachedValidity(
                    imap, reinterpret_cast<const u8*>(imap.mailboxName), imap.mailboxNameLength,
                    imap.uidValidity);
            else
                _qelProxyLogDebug(&imap.mail.header,
                                  "no server identity: the message cache is not used");
            if (imap.mail.state != kQELProxyMailStateClosing)
                imap.mail.state = kQELProxyIMAP4State_Selected;
        }
    }
    sUpdateFolderIgnored(imap);
    return err;
}

// DELETE and RENAME: on OK the cache forgets the (old) mailbox.
QELError sDELETEorRENAME(QELProxyIMAP4Relay* relay, bool rename)
{
    QELProxyMailMatch value{};
    QELProxyMailMatch quoted{};
    QELError err = QELProxyIMAP4RelayPiece(relay, kQELProxyIMAP4Pattern_SpaceAString,
                                           kIMAP4AString_Literal, &value, &quoted);
    if (err == kQELError_NoErr && rename)
        err = QELProxyIMAP4RelayPiece(relay, kQELProxyIMAP4Pattern_SpaceAString,
                                      kIMAP4AString_Literal, nullptr, nullptr);
    u8 type = 0;
    if (err == kQELError_NoErr)
        err = QELProxyIMAP4RelayEnd(relay, &type);
    if (err == kQELError_NoErr && type == kIMAP4Reply_OK)
        sDeleteCachedMailbox(*relay->imap, value, quoted);
    return err;
}

QELError sEndOnly(QELProxyIMAP4Relay* relay)
{
    return QELProxyIMAP4RelayEnd(relay, nullptr);
}

QELError sNOOPorLOGOUT(QELProxyIMAP4Relay* relay, bool logout)
{
    QELProxyIMAP4Context& imap = *relay->imap;
    _qelProxyLogDebug(&imap.mail.header, logout ? "logging out" : "handling NOOP");
    QELError err = sEndOnly(relay);
    if (err == kQELError_NoErr && logout && imap.mail.state == kQELProxyMailStateClosing)
        (void)QELProxyIMAP4ReadUntilTaggedReply(&imap, relay->tag, relay->tagLength, 1, 1,
                                                nullptr, nullptr);
    if (err != kQELError_NoErr && !(logout && err == kQELError_NotConnected))
        _qelProxyLogDebug(&imap.mail.header,
                          logout ? "problems logging out (%d)" : "problems handling NOOP (%d)",
                          err);
    return err;
}

QELError sWithPiece(QELProxyIMAP4Relay* relay, u32 pattern, u32 literalGroup)
{
    QELError err = QELProxyIMAP4RelayPiece(relay, pattern, literalGroup, nullptr, nullptr);
    return err == kQELError_NoErr ? sEndOnly(relay) : err;
}

QELError sAStringThenPiece(QELProxyIMAP4Relay* relay, u32 pattern, u32 literalGroup)
{
    QELError err = QELProxyIMAP4RelayPiece(relay, kQELProxyIMAP4Pattern_SpaceAString,
                                           kIMAP4AString_Literal, nullptr, nullptr);
    return err == kQELError_NoErr ? sWithPiece(relay, pattern, literalGroup) : err;
}

// STORE's pattern carries the end of line itself.
QELError sSTORE(QELProxyIMAP4Relay* relay)
{
    QELError err =
        QELProxyIMAP4RelayPiece(relay, kQELProxyIMAP4Pattern_STORECmd, 0, nullptr, nullptr);
    if (err != kQELError_NoErr)
        return err;
    relay->complete = 1;
    return QELProxyIMAP4RelayReplies(relay, nullptr);
}

QELError sSTATUS(QELProxyIMAP4Relay* relay)
{
    QELError err = QELProxyIMAP4RelayPiece(relay, kQELProxyIMAP4Pattern_SpaceAString,
                                           kIMAP4AString_Literal, nullptr, nullptr);
    if (err == kQELError_NoErr) // its attribute list carries the end of line
        err = QELProxyIMAP4RelayPiece(relay, kQELProxyIMAP4Pattern_STATUSCmd, 0, nullptr, nullptr);
    if (err != kQELError_NoErr)
        return err;
    relay->complete = 1;
    return QELProxyIMAP4RelayReplies(relay, nullptr);
}

QELError sUID(QELProxyIMAP4Relay* relay)
{
    QELProxyIMAP4Context& imap = *relay->imap;
    QELProxyMailMatch which{};
    QELError err = QELProxyMailMatchReadLine(&imap.mail, kIMAP4Client,
                                             QELProxyIMAP4Pattern(kQELProxyIMAP4Pattern_UIDCmd),
                                             0, "%4i", &which);
    if (err != kQELError_NoErr)
        return err;
    // The sub-command word is relayed with the first piece, from the tag on.
    imap.uidCommand = 1;
    switch (which.group) {
    case kIMAP4Cmd_STORE:
        err = sSTORE(relay);
        break;
    case kIMAP4Cmd_COPY:
        err = sWithPiece(relay, kQELProxyIMAP4Pattern_COPYCmd, kIMAP4COPYCmd_Literal);
        break;
    case kIMAP4Cmd_FETCH:
        err = QELProxyIMAP4HandleFETCH(relay);
        break;
    case kIMAP4Cmd_SEARCH:
        err = QELProxyIMAP4HandleSEARCH(relay);
        break;
    default:
        err = kQELError_NotAvailable;
        break;
    }
    imap.uidCommand = 0;
    return err;
}

} // namespace

QELError QELProxyIMAP4HandleRelayed(QELProxyIMAP4Relay* relay, u32 code)
{
    switch (code) {
    case kIMAP4Cmd_UID: return sUID(relay);
    case kIMAP4Cmd_STORE: return sSTORE(relay);
    case kIMAP4Cmd_EXPUNGE:
    case kIMAP4Cmd_CHECK: return sEndOnly(relay);
    case kIMAP4Cmd_CLOSE:
        QELProxyIMAP4Unselect(relay->imap);
        relay->imap->mail.state = kQELProxyIMAP4State_Authenticated;
        return sEndOnly(relay);
    case kIMAP4Cmd_NOOP: return sNOOPorLOGOUT(relay, false);
    case kIMAP4Cmd_LOGOUT: return sNOOPorLOGOUT(relay, true);
    case kIMAP4Cmd_LIST:
    case kIMAP4Cmd_LSUB:
        return sAStringThenPiece(relay, kQELProxyIMAP4Pattern_LISTOrLSUBCmd,
                                 kIMAP4LISTCmd_Literal);
    case kIMAP4Cmd_SELECT:
    case kIMAP4Cmd_EXAMINE: return sSELECTorEXAMINE(relay);
    case kIMAP4Cmd_STATUS: return sSTATUS(relay);
    case kIMAP4Cmd_SUBSCRIBE:
    case kIMAP4Cmd_UNSUBSCRIBE:
    case kIMAP4Cmd_CREATE:
        return sWithPiece(relay, kQELProxyIMAP4Pattern_SpaceAString, kIMAP4AString_Literal);
    case kIMAP4Cmd_DELETE: return sDELETEorRENAME(relay, false);
    case kIMAP4Cmd_RENAME: return sDELETEorRENAME(relay, true);
    case kIMAP4Cmd_COPY:
        return sWithPiece(relay, kQELProxyIMAP4Pattern_COPYCmd, kIMAP4COPYCmd_Literal);
    case kIMAP4Cmd_APPEND:
        return sAStringThenPiece(relay, kQELProxyIMAP4Pattern_APPENDCmd, kIMAP4APPENDCmd_Literal);
    case kIMAP4Cmd_FETCH: return QELProxyIMAP4HandleFETCH(relay);
    case kIMAP4Cmd_SEARCH: return QELProxyIMAP4HandleSEARCH(relay);
    default: return kQELError_NotAvailable;
    }
}
