// Relaying a client command piece by piece as it is parsed: the pieces go
// toward the server as the client wrote them, never rebuilt, and a command
// that fails before any of it left the to-server buffer is taken back, so
// the server never sees part of a line that a later command would complete.
#include <cstdio>
#include <cstring>

#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_session.h"

namespace {

// Everything from the command's first byte to the cursor has been queued;
// when the buffer holds less than that, a write took some of it.
void sAccount(QELProxyIMAP4Relay& relay)
{
    QELProxyMailContext& mail = relay.imap->mail;
    relay.started = 1;
    relay.queued = QELProxyMailWindow(&mail, kIMAP4Client)->cursor;
    if (static_cast<u64>(mail.serverOutput.used) != relay.outputMark + relay.queued)
        relay.left = 1;
}

} // namespace

void QELProxyIMAP4RelayBegin(QELProxyIMAP4Relay* relay, QELProxyIMAP4Context* imap,
                             const char* tag, u32 tagLength)
{
    *relay = {};
    relay->imap = imap;
    relay->tag = tag;
    relay->tagLength = tagLength;
    relay->outputMark = imap->mail.serverOutput.used;
}

QELError QELProxyIMAP4RelayPiece(QELProxyIMAP4Relay* relay, u32 pattern, u32 literalGroup,
                                 QELProxyMailMatch* value, QELProxyMailMatch* quoted)
{
    QELProxyIMAP4Context* imap = relay->imap;
    QELProxyMailMatchSendCallback send{};
    QELProxyMailMatchSendCallbackInit(&send, &imap->mail, kQELProxyDirection_ToServer,
                                      relay->started ? 0 : 1, 0);
    QELProxyMailMatch literalBytes{};
    literalBytes.start = -1;
    QELProxyIMAP4MatchCallback literal{};
    QELProxyIMAP4MatchCallbackInit(&literal, imap, kIMAP4Client, relay->tag, relay->tagLength, 1,
                                   value != nullptr ? value : &literalBytes);
    const QELRegEx* regex = QELProxyIMAP4Pattern(pattern);
    QELError err = kQELError_NoErr;
    if (literalGroup == 0) {
        err = QELProxyMailMatchReadLine(&imap->mail, kIMAP4Client, regex, 0, "%0h", &send);
    } else if (value != nullptr && quoted != nullptr) {
        err = QELProxyMailMatchReadLine(&imap->mail, kIMAP4Client, regex, 0, "%0h%2m%3m%5h",
                                        &send, value, quoted, &literal);
    } else {
        char spec[16];
        std::snprintf(spec, sizeof spec, "%%0h%%%uh", static_cast<unsigned>(literalGroup));
        err = QELProxyMailMatchReadLine(&imap->mail, kIMAP4Client, regex, 0, spec, &send,
                                        &literal);
    }
    if (err == kQELError_MatchNotFound && !relay->started)
        return err; // nothing was queued
    // A literal's wait flushed the buffer; an invited literal may be on its
    // way even when reading it failed.
    if (literalGroup != 0 && QELProxyMailWindow(&imap->mail, kIMAP4Client)->cursor != 0 &&
        (literalBytes.start >= 0 || (value != nullptr && value->group == literalGroup)))
        relay->literalInvited = 1;
    sAccount(*relay);
    return err;
}

QELError QELProxyIMAP4RelayPieceItem(QELProxyIMAP4Relay* relay, u32 pattern, const char* item,
                                     QELProxyMailMatch* out)
{
    QELProxyIMAP4Context* imap = relay->imap;
    QELProxyMailMatchSendCallback send{};
    QELProxyMailMatchSendCallbackInit(&send, &imap->mail, kQELProxyDirection_ToServer,
                                      relay->started ? 0 : 1, 0);
    char spec[16];
    std::snprintf(spec, sizeof spec, "%%0h%s", item);
    const QELError err = QELProxyMailMatchReadLine(&imap->mail, kIMAP4Client,
                                                   QELProxyIMAP4Pattern(pattern), 0, spec, &send,
                                                   out);
    if (err == kQELError_MatchNotFound && !relay->started)
        return err;
    sAccount(*relay);
    return err;
}

QELError QELProxyIMAP4RelayReplies(QELProxyIMAP4Relay* relay, u8* type)
{
    QELProxyIMAP4Context* imap = relay->imap;
    QELError err = QELProxyMailFlushOutputBuffer(&imap->mail, kQELProxyDirection_ToServer);
    relay->left = 1;
    if (err == kQELError_NoErr)
        err = QELProxyIMAP4ReadUntilTaggedReply(imap, relay->tag, relay->tagLength, 1, 1, type,
                                                nullptr);
    return err;
}

QELError QELProxyIMAP4RelayEnd(QELProxyIMAP4Relay* relay, u8* type)
{
    QELProxyIMAP4Context* imap = relay->imap;
    QELProxyMailMatchSendCallback send{};
    QELProxyMailMatchSendCallbackInit(&send, &imap->mail, kQELProxyDirection_ToServer,
                                      relay->started ? 0 : 1, 0);
    const QELError err = QELProxyMailMatchReadLine(&imap->mail, kIMAP4Client,
                                                   &gQELProxyMailEndOfLineRegEx, 0, "%0h", &send);
    if (err != kQELError_NoErr) {
        if (relay->started)
            sAccount(*relay);
        return err;
    }
    sAccount(*relay);
    relay->complete = 1;
    return QELProxyIMAP4RelayReplies(relay, type);
}

bool QELProxyIMAP4RelayWithdraw(QELProxyIMAP4Relay* relay)
{
    if (!relay->started)
        return true;
    QELProxyMailOutputBuffer& output = relay->imap->mail.serverOutput;
    if (relay->left || relay->literalInvited ||
        static_cast<u64>(output.used) != relay->outputMark + relay->queued)
        return false;
    std::memset(output.bytes + relay->outputMark, 0, output.used - relay->outputMark);
    output.used = relay->outputMark;
    relay->started = 0;
    relay->queued = 0;
    return true;
}
