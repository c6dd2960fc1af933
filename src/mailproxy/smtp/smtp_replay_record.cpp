// Making and reading replay records, and the two calls that make one for a
// recipient of the current transaction.
#include "mailproxy/smtp/smtp_replay_record.h"

#include <cstring>

#include "QELsdk.h"
#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mail/mime/mime_message.h"
#include "mailproxy/smtp/smtp_event_checks.h"

namespace {

constexpr u32 kLengthSize = sizeof(u32);

std::span<const u8> sView(const u8* bytes, u32 length)
{
    return {bytes, bytes != nullptr ? length : 0u};
}

QELError sFromDATAEvent(QELProxyEvent* event, const QELProxySMTPRecipient* recipient, u8** record,
                        u32* length)
{
    QELProxySMTPContext* smtp = nullptr;
    const QELProxySMTPDATAEventState* state = QELProxySMTPDATAEventOf(event, &smtp);
    if (state == nullptr || recipient == nullptr || record == nullptr || length == nullptr)
        return kQELError_BadParameters;
    const QELProxyProtocol_SMTP_DATA_Info& info = *state->info;
    const QELProxySMTPReplayFields fields{
        sView(info.from, info.fromLength), sView(info.parameters, info.parametersLength),
        sView(recipient->mailbox, recipient->mailboxLength),
        sView(recipient->parameters, recipient->parametersLength),
        sView(info.message, info.messageLength)};
    return QELProxySMTPMakeReplayRecord(event->context, fields, record, length);
}

QELError sFromProcessMessageEvent(QELProxyEvent* event, u32 index, u8** record, u32* length)
{
    QELProxySMTPTransaction* transaction = QELProxySMTPTransactionOfEvent(event);
    if (transaction == nullptr || record == nullptr || length == nullptr ||
        index >= transaction->recipientCount)
        return kQELError_BadParameters;
    const u8* message = nullptr;
    u32 messageLength = 0;
    const QELError err = QELMIMEMessagePeekData(transaction->event.data.processMessage.message,
                                                &message, &messageLength);
    if (err != kQELError_NoErr)
        return err;
    const QELProxySMTPRecipient& recipient = transaction->recipients[index];
    const QELProxySMTPReplayFields fields{
        sView(transaction->from, transaction->fromLength),
        sView(transaction->mailParameters, transaction->mailParametersLength),
        sView(recipient.mailbox, recipient.mailboxLength),
        sView(recipient.parameters, recipient.parametersLength), sView(message, messageLength)};
    return QELProxySMTPMakeReplayRecord(event->context, fields, record, length);
}

} // namespace

QELError QELProxySMTPMakeReplayRecord(QELProxyContext* context,
                                      const QELProxySMTPReplayFields& fields, u8** record,
                                      u32* length)
{
    u64 total = 0;
    for (const std::span<const u8>& field : fields)
        total += kLengthSize + field.size();
    if (total > UINT32_MAX)
        return kQELError_OutOfMemory;
    auto* block = static_cast<u8*>(QELNewData(QELProxyPeekMemoryMgr(context), total));
    if (block == nullptr)
        return kQELError_OutOfMemory;
    u8* at = block;
    for (const std::span<const u8>& field : fields) {
        const u32 size = static_cast<u32>(field.size());
        std::memcpy(at, &size, kLengthSize);
        if (size > 0)
            std::memcpy(at + kLengthSize, field.data(), size);
        at += kLengthSize + size;
    }
    *record = block;
    *length = static_cast<u32>(total);
    return kQELError_NoErr;
}

QELError QELProxySMTPParseReplayRecord(const u8* record, u32 length, QELProxySMTPReplayFields& fields)
{
    u32 offset = 0;
    for (std::span<const u8>& field : fields) {
        // Each check compares with what remains, so no sum can wrap.
        if (length - offset < kLengthSize)
            return kQELError_BadParameters;
        u32 size = 0;
        std::memcpy(&size, record + offset, kLengthSize);
        offset += kLengthSize;
        if (size > length - offset)
            return kQELError_BadParameters;
        field = {record + offset, size};
        offset += size;
    }
    return offset == length ? kQELError_NoErr : kQELError_BadParameters;
}

QELError QELProxySMTPDATAEventCreateReplayMessageForRecipient(QELProxyEvent* event,
                                                              const QELProxySMTPRecipient* recipient,
                                                              u8** record, u32* length)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sFromDATAEvent(event, recipient, record, length); });
}

QELError QELProxySMTPProcessMessageEventCreateReplayMessageForRecipient(QELProxyEvent* event,
                                                                        u32 index, u8** record,
                                                                        u32* length)
{
    QELProxyContext* context = event != nullptr ? event->context : nullptr;
    _qelProxyLogDebug(context, "creating replay message for recipient: %d", int(index));
    const QELError err = qel::Guarded(
        kQELError_OutOfMemory, [&] { return sFromProcessMessageEvent(event, index, record, length); });
    if (err != kQELError_NoErr)
        _qelProxyLogDebug(context, "unable to create replay message for recipient (%d)", int{err});
    return err;
}
