// The stored-message event's answers. The record keeps at most one of a
// refusal text, a replacement message and processing options: each setter
// drops what the others kept.
#include "mailproxy/handoff/stored_message_event.h"

#include <cstdlib>
#include <cstring>

#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mail/tree/mail_tree.h"
#include "mailproxy/handoff/process_options.h"

namespace {

QELProxyStoredMessageEvent* sRecord(QELProxyEvent* event)
{
    if (event == nullptr || event->type != kQELProxyEvent_StoredMessage)
        return nullptr;
    return &event->data.storedMessage;
}

void sDropText(QELProxyStoredMessageEvent& record)
{
    std::free(record.refusalText);
    record.refusalText = nullptr;
}

void sDropReplacement(QELProxyStoredMessageEvent& record)
{
    QELMailDeleteMessage(record.replacement);
    record.replacement = nullptr;
}

void sDropOptions(QELProxyStoredMessageEvent& record)
{
    if (record.options == nullptr)
        return;
    QELProxyMailFreeProcessMessageOptions(record.options);
    std::free(record.options);
    record.options = nullptr;
}

QELError sBlock(QELProxyEvent* event, const char* text, u8 refuseWithNO)
{
    QELProxyStoredMessageEvent* record = sRecord(event);
    if (record == nullptr || text == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELProxyMailBlockStoredMessage");
    char* copy = strdup(text);
    if (copy == nullptr)
        return QELProxyLogResult(kQELError_OutOfMemory, "QELProxyMailBlockStoredMessage");
    sDropText(*record);
    record->refusalText = copy;
    record->refusalIsNO = refuseWithNO;
    sDropReplacement(*record);
    sDropOptions(*record);
    record->handled = 1;
    return 0;
}

QELError sReplace(QELProxyEvent* event, QELMailMessage* replacement)
{
    QELProxyStoredMessageEvent* record = sRecord(event);
    if (record == nullptr || replacement == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELProxyMailReplaceStoredMessage");
    // The same message handed over twice is kept, not deleted under the host.
    if (record->replacement != replacement)
        sDropReplacement(*record);
    record->replacement = replacement;
    sDropText(*record);
    sDropOptions(*record);
    record->handled = 1;
    return 0;
}

QELError sSetProcessOptions(QELProxyEvent* event, const QELProxyMailProcessMessageOptions* options)
{
    QELProxyStoredMessageEvent* record = sRecord(event);
    if (record == nullptr || options == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELProxyMailSetStoredMessageProcessOptions");
    auto* copy = static_cast<QELProxyMailProcessMessageOptions*>(std::malloc(sizeof(QELProxyMailProcessMessageOptions)));
    if (copy == nullptr)
        return QELProxyLogResult(kQELError_OutOfMemory, "QELProxyMailSetStoredMessageProcessOptions");
    QELProxyMailInitProcessMessageOptions(copy);
    const QELError err = QELProxyMailCopyProcessMessageOptions(event->context, options, copy);
    if (err != 0) {
        std::free(copy);
        return err;
    }
    sDropOptions(*record);
    record->options = copy;
    sDropReplacement(*record);
    sDropText(*record);
    record->handled = 1;
    return 0;
}

} // namespace

void QELProxyMailFreeStoredMessageAnswers(QELProxyEvent* event)
{
    if (QELProxyStoredMessageEvent* record = sRecord(event)) {
        sDropText(*record);
        sDropReplacement(*record);
        sDropOptions(*record);
    }
}

QELError QELProxyMailSetStoredMessagePassthruOnFailure(QELProxyEvent* event, u8 passthru)
{
    return qel::Guarded(kQELError_OutOfMemory, [&]() -> QELError {
        QELProxyStoredMessageEvent* record = sRecord(event);
        if (record == nullptr)
            return QELProxyLogResult(kQELError_BadParameters, "QELProxyMailSetStoredMessagePassthruOnFailure");
        record->passthruOnFailure = passthru;
        return 0;
    });
}

QELError QELProxyMailBlockStoredMessage(QELProxyEvent* event, const char* text, u8 refuseWithNO)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sBlock(event, text, refuseWithNO); });
}

QELError QELProxyMailReplaceStoredMessage(QELProxyEvent* event, QELMailMessage* replacement)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sReplace(event, replacement); });
}

QELError QELProxyMailSetStoredMessageProcessOptions(QELProxyEvent* event,
                                                   const QELProxyMailProcessMessageOptions* options)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sSetProcessOptions(event, options); });
}
