// Opening, growing and dropping the SMTP transaction record.
#include "mailproxy/smtp/smtp_transaction.h"

#include <cstdlib>
#include <cstring>

#include "core/buffers/iovec.h"
#include "mailproxy/handoff/process_message_event.h"
#include "mailproxy/smtp/store_and_proxy.h"

namespace {

// A malloc'ed copy followed by a NUL; an empty copy is a single NUL, so a
// host reading the string never meets a null pointer.
u8* sCopy(const u8* bytes, u32 length)
{
    auto* copy = static_cast<u8*>(std::malloc(size_t{length} + 1));
    if (copy == nullptr)
        return nullptr;
    if (length > 0)
        std::memcpy(copy, bytes, length);
    copy[length] = 0;
    return copy;
}

void sFreeRecipient(QELProxySMTPRecipient& recipient)
{
    std::free(recipient.mailbox);
    std::free(recipient.parameters);
    QELProxyMailFreeProcessMessageOptions(&recipient.options);
}

void sFreeTransaction(QELProxySMTPTransaction* transaction)
{
    QELProxyMailFreeProcessMessageEventData(&transaction->event);
    std::free(transaction->from);
    std::free(transaction->mailParameters);
    std::free(transaction->keyIDs);
    for (u32 index = 0; index < transaction->recipientCount; ++index)
        sFreeRecipient(transaction->recipients[index]);
    std::free(transaction->recipients);
    std::free(transaction);
}

} // namespace

QELError QELProxySMTPNewTransaction(QELProxySMTPContext* smtp, const u8* from, u32 fromLength,
                                    const u8* parameters, u32 parametersLength)
{
    QELProxySMTPDropTransaction(smtp);
    auto* transaction =
        static_cast<QELProxySMTPTransaction*>(std::calloc(1, sizeof(QELProxySMTPTransaction)));
    if (transaction == nullptr)
        return kQELError_OutOfMemory;
    QELProxyMailInitProcessMessageEventData(&smtp->mail.header, kQELProxyDirection_ToServer,
                                            &transaction->event);
    transaction->from = sCopy(from, fromLength);
    transaction->mailParameters = sCopy(parameters, parametersLength);
    if (transaction->from == nullptr || transaction->mailParameters == nullptr) {
        sFreeTransaction(transaction);
        return kQELError_OutOfMemory;
    }
    transaction->fromLength = fromLength;
    transaction->mailParametersLength = parametersLength;
    smtp->transaction = transaction;
    return kQELError_NoErr;
}

QELError QELProxySMTPAddRecipient(QELProxySMTPContext* smtp, const u8* mailbox, u32 mailboxLength,
                                  const u8* parameters, u32 parametersLength)
{
    QELProxySMTPTransaction* transaction = smtp->transaction;
    if (transaction == nullptr)
        return kQELError_BadParameters;
    QELProxySMTPRecipient recipient{};
    recipient.mailbox = sCopy(mailbox, mailboxLength);
    recipient.parameters = sCopy(parameters, parametersLength);
    QELProxyMailInitProcessMessageOptions(&recipient.options);
    const size_t count = size_t{transaction->recipientCount} + 1;
    auto* grown = recipient.mailbox != nullptr && recipient.parameters != nullptr
                      ? static_cast<QELProxySMTPRecipient*>(std::realloc(
                            transaction->recipients, count * sizeof(QELProxySMTPRecipient)))
                      : nullptr;
    if (grown == nullptr) {
        sFreeRecipient(recipient);
        return kQELError_OutOfMemory;
    }
    recipient.mailboxLength = mailboxLength;
    recipient.parametersLength = parametersLength;
    grown[transaction->recipientCount] = recipient;
    transaction->recipients = grown;
    transaction->recipientCount = static_cast<u32>(count);
    return kQELError_NoErr;
}

void QELProxySMTPDropTransaction(QELProxySMTPContext* smtp)
{
    // A transaction answered early that ends without its own finish (an
    // error, a lost server) still leaves the list, as a bounce.
    if (smtp->delayedMessageID != 0)
        (void)QELProxySMTPFinishDelayed(smtp, reinterpret_cast<const u8*>(kQELProxySMTPDelayedFailure),
                                        sizeof kQELProxySMTPDelayedFailure - 1);
    QELProxySMTPProgress& progress = smtp->progress;
    const QELProxyEvent event = progress.event;
    progress = QELProxySMTPProgress{};
    progress.event = event;
    // Between messages nothing is on its way: idle goes back to its slow pace.
    progress.event.data.smtpProgress.phase = 0;
    progress.progressInterval = kQELProxySMTPProgressInterval;
    if (smtp->transaction != nullptr) {
        sFreeTransaction(smtp->transaction);
        smtp->transaction = nullptr;
    }
    if (smtp->mail.state == kQELProxySMTPState_InMail)
        smtp->mail.state = kQELProxySMTPState_Ready;
    if (smtp->replies != nullptr)
        QELFreeIOVecData(smtp->replies);
}
