// MAIL and RCPT: both are checked here and relayed to the server, which
// validates them; the accepted ones build the transaction.
#include "core/log/logging.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/smtp/smtp_events.h"
#include "mailproxy/smtp/smtp_handlers.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_patterns.h"
#include "mailproxy/smtp/smtp_transaction.h"

namespace {

constexpr u8 kClient = kQELProxyDirection_FromClient;
constexpr char kPostmaster[] = "Postmaster";

// The host may change the limit while the session runs.
bool sTransfersUsedUp(QELProxySMTPContext* smtp)
{
    QELProxyContext* header = &smtp->mail.header;
    if (QELProxyLockContextForReading(header) != kQELError_NoErr)
        return false;
    const bool usedUp = smtp->maxTransfers != 0 && smtp->usedTransfers >= smtp->maxTransfers;
    QELProxyUnlockContext(header);
    return usedUp;
}

// The MAIL after the last allowed message closes the connection.
QELError sRefuseTransfer(QELProxySMTPContext* smtp)
{
    const QELError err = QELProxySMTPReply(
        smtp, "450 Reached maximum message transfers allowed on this connection\r\n");
    QELProxySMTPDropTransaction(smtp);
    smtp->mail.state = kQELProxyMailStateClosing;
    return err;
}

QELError sOpenAndRelay(QELProxySMTPContext* smtp, const QELProxyMailMatch& mailbox,
                       const QELProxyMailMatch& parameters)
{
    QELError err = QELProxySMTPNewTransaction(
        smtp, QELProxySMTPBytes(smtp, kClient, mailbox), QELProxySMTPLength(mailbox),
        QELProxySMTPBytes(smtp, kClient, parameters), QELProxySMTPLength(parameters));
    if (err == kQELError_NoErr)
        err = QELProxySMTPRelayClientLine(smtp);
    QELProxyMailMatch reply{};
    if (err == kQELError_NoErr)
        err = QELProxySMTPReadServerReply(smtp, &reply, 1);
    if (err == kQELError_NoErr && QELProxySMTPReplyIs(smtp, reply, '2'))
        smtp->mail.state = kQELProxySMTPState_InMail;
    else
        QELProxySMTPDropTransaction(smtp);
    return err;
}

} // namespace

QELError QELProxySMTPHandleMAIL(QELProxySMTPContext* smtp)
{
    QELProxyMailMatch mailbox{}, parameters{};
    QELError err = QELProxyMailMatchPCREReadLine(
        &smtp->mail, kClient, QELProxySMTPPattern(kQELProxySMTPPattern_MAILArgument), "m:mailbox",
        &mailbox, "m:parameters", &parameters, nullptr);
    if (err != kQELError_NoErr)
        return err;
    const u8* from = QELProxySMTPBytes(smtp, kClient, mailbox);
    const u32 fromLength = QELProxySMTPLength(mailbox);
    _qelProxyLogDebug(&smtp->mail.header, "handling mail transaction from: %b", from, fromLength);
    if (sTransfersUsedUp(smtp))
        err = sRefuseTransfer(smtp);
    else
        err = sOpenAndRelay(smtp, mailbox, parameters);
    if (err != kQELError_NoErr)
        _qelProxyLogDebug(&smtp->mail.header, "problems (%d) handling mail transaction from: %b",
                          int{err}, from, fromLength);
    return err;
}

QELError QELProxySMTPHandleRCPT(QELProxySMTPContext* smtp)
{
    QELProxyMailMatch postmaster{}, mailbox{}, parameters{};
    QELError err = QELProxyMailMatchPCREReadLine(
        &smtp->mail, kClient, QELProxySMTPPattern(kQELProxySMTPPattern_RCPTArgument),
        "m:postmaster", &postmaster, "m:mailbox", &mailbox, "m:parameters", &parameters, nullptr);
    if (err != kQELError_NoErr)
        return err;
    const QELProxyMailMatch& named = QELProxySMTPLength(mailbox) > 0 ? mailbox : postmaster;
    const u8* recipient = reinterpret_cast<const u8*>(kPostmaster);
    u32 recipientLength = sizeof kPostmaster - 1;
    if (QELProxySMTPLength(named) > 0) {
        recipient = QELProxySMTPBytes(smtp, kClient, named);
        recipientLength = QELProxySMTPLength(named);
    }
    const u32 parametersLength = QELProxySMTPLength(parameters);
    const u8* params = parametersLength > 0 ? QELProxySMTPBytes(smtp, kClient, parameters) : nullptr;
    err = QELProxySMTPRaiseRecipient(smtp, recipient, recipientLength, params, parametersLength);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&smtp->mail.header, "adding recipient: %b", recipient, recipientLength);
    err = QELProxySMTPRelayClientLine(smtp);
    QELProxyMailMatch reply{};
    if (err == kQELError_NoErr)
        err = QELProxySMTPReadServerReply(smtp, &reply, 1);
    if (err == kQELError_NoErr && QELProxySMTPReplyIs(smtp, reply, '2')) {
        err = QELProxySMTPAddRecipient(smtp, recipient, recipientLength, params, parametersLength);
        if (err != kQELError_NoErr)
            smtp->mail.state = kQELProxyMailStateClosing;
    }
    if (err != kQELError_NoErr && err != kQELError_MatchNotFound)
        _qelProxyLogCriticalQELError(&smtp->mail.header, err, "problems adding recipient: %b",
                                     recipient, recipientLength);
    return err;
}
