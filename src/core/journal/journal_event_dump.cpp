#include "core/journal/journal_event_dump.h"

#include <algorithm>

#include "core/journal/journal.h"
#include "core/journal/journal_traffic.h"
#include "core/service/service_registry.h"

namespace {

const char* sIOOperation(QELProxyDirection direction)
{
    switch (direction) {
    case kQELProxyDirection_FromClient:
        return "rc";
    case kQELProxyDirection_ToClient:
        return "wc";
    case kQELProxyDirection_ToServer:
        return "ws";
    default:
        return "rs";
    }
}

u64 sOptions(u64 parent, const QELProxyMailProcessMessageOptions& options)
{
    const u64 node = QELDBG_NewNode("QELProxyMailProcessMessageOptions", parent);
    QELDBG_SetInteger(node, "action", options.action);
    QELDBG_SetInteger(node, "encodeFormat", options.encodeFormat);
    QELDBG_SetInteger(node, "decodeStatusVerbosity", options.decodeStatusVerbosity);
    QELDBG_SetInteger(node, "footerAction", options.footerAction);
    QELDBG_SetCountedText(node, "footer", options.footer, options.footerSize);
    QELDBG_SetInteger(node, "footerSize", static_cast<i32>(options.footerSize));
    QELDBG_SetInteger(node, "dontCache", options.dontCache);
    QELDBG_SetInteger(node, "skipSpoofDetection", options.skipSpoofDetection);
    QELDBG_SetInteger(node, "addDecryptedHeader", options.addDecryptedHeader);
    QELDBG_SetInteger(node, "performScan", options.performScan);
    QELDBG_SetInteger(node, "spoofVerificationKey", options.spoofVerificationKey != nullptr);
    QELDBG_EndNode(node);
    return node;
}

void sProcessMessageAnswers(u64 node, const QELProxyProcessMessageEvent& record)
{
    QELDBG_SetCountedText(node, "errorMsg", record.errorMsg, record.errorMsgLength);
    QELDBG_SetInteger(node, "errorMsgIsPermanent", record.errorMsgIsPermanent);
}

u64 sRead(u64 parent, const QELProxyReadEvent& read)
{
    const u64 node = QELDBG_NewNode("io", parent);
    QELDBG_SetInteger(node, "req", static_cast<i32>(read.capacity));
    QELDBG_SetText(node, "op", sIOOperation(read.direction));
    return node;
}

u64 sWrite(u64 parent, const QELProxyEvent& event)
{
    const QELProxyWriteEvent& write = event.data.write;
    const u64 node = QELDBG_NewNode("io", parent);
    for (u32 i = 0; write.buffers != nullptr && i < write.bufferCount; ++i)
        QELDBG_AddTraffic(node, event.context, write.direction, write.buffers[i].data,
                          write.buffers[i].length);
    QELDBG_SetText(node, "op", sIOOperation(write.direction));
    return node;
}

u64 sAuthentication(u64 parent, const QELProxyAuthenticationEvent& auth)
{
    const u64 node = QELDBG_NewNode("proxylib-auth", parent);
    QELDBG_SetInteger(node, "type", auth.mechanism);
    QELDBG_SetCountedText(node, "username", auth.user, auth.userLength);
    const QELProxyMailAuthenticationDumper dumper = QELProxyMailAuthenticationDumperPeek();
    if (dumper != nullptr && auth.data != nullptr)
        dumper(node, auth.mechanism, auth.data);
    return node;
}

u64 sProcessMessage(u64 parent, const QELProxyProcessMessageEvent& record)
{
    const u64 node = QELDBG_NewNode("ProcessMessageEvent", parent);
    sProcessMessageAnswers(node, record);
    const QELProxyMailJournalDumpers* dumpers = QELProxyMailJournalDumpersPeek();
    if (dumpers != nullptr && dumpers->mimeMessage != nullptr && record.message != nullptr)
        dumpers->mimeMessage(node, record.message);
    sOptions(node, record.options);
    return node;
}

u64 sCache(u64 parent, const QELProxyCacheEvent& cache)
{
    static const char* const kOperations[] = {"fs", "ss", "sr", "fr", "dr"};
    const u64 node = QELDBG_NewNode("cache", parent);
    if (cache.name != nullptr)
        QELDBG_SetText(node, "name", cache.name);
    // The record's data is never journaled: it holds secrets and decrypted mail.
    if (cache.operation == 2 || cache.operation == 3)
        QELDBG_SetInteger(node, "write", static_cast<i32>(cache.length));
    if (cache.operation == 3)
        QELDBG_SetInteger(node, "imp", static_cast<i32>(cache.importance));
    if (cache.operation >= 1 && cache.operation <= 5)
        QELDBG_SetText(node, "op", kOperations[cache.operation - 1]);
    return node;
}

u64 sOther(u64 parent, const QELProxyEvent& event)
{
    const u64 node = QELDBG_NewNode("proxy-event", parent);
    QELDBG_SetInteger(node, "type", static_cast<i32>(event.type));
    return node;
}

u64 sSDKEvent(u64 parent, const QELProxyEvent& event)
{
    const QELProxyMailJournalDumpers* dumpers = QELProxyMailJournalDumpersPeek();
    u64 node = 0;
    if (dumpers != nullptr && dumpers->sdkEvent != nullptr && event.data.sdkEvent.sdkEvent != nullptr)
        node = dumpers->sdkEvent(parent, event.data.sdkEvent.sdkEvent);
    return node != 0 ? node : sOther(parent, event);
}

} // namespace

u64 QELDBG_LogEvent(u64 parent, const QELProxyEvent* logEvent)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || logEvent == nullptr)
        return 0;
    const u64 node = QELDBG_NewNode("log", parent);
    QELDBG_SetInteger(node, "lvl", logEvent->data.log.level);
    QELDBG_SetBytes(node, logEvent->data.log.text, logEvent->data.log.length);
    return node;
}

u64 QELDBG_ProxyLibEvent_Pre(u64 parent, const QELProxyEvent* event)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || event == nullptr)
        return 0;
    switch (event->type) {
    case kQELProxyEvent_BeginStream:
        QELProxyJournalResetTraffic(); // a context's address may be a freed one's
        return sOther(parent, *event);
    case kQELProxyEvent_Read:
        return sRead(parent, event->data.read);
    case kQELProxyEvent_Write:
        return sWrite(parent, *event);
    case kQELProxyEvent_Select: {
        const u64 node = QELDBG_NewNode("select", parent);
        return QELDBG_SetInteger(node, "timeout", static_cast<i32>(event->data.select.timeout));
    }
    case kQELProxyEvent_Log:
        return QELDBG_LogEvent(parent, event);
    case kQELProxyEvent_Authentication:
        return sAuthentication(parent, event->data.authentication);
    case kQELProxyEvent_ProcessMessage:
        return sProcessMessage(parent, event->data.processMessage);
    case kQELProxyEvent_SDKEvent:
        return sSDKEvent(parent, *event);
    case kQELProxyEvent_Cache:
        return sCache(parent, event->data.cache);
    default:
        return sOther(parent, *event);
    }
}

void QELDBG_ProxyLibEvent_Post(u64 node, const QELProxyEvent* event, QELError result)
{
    if (QELDBG_Procs() == nullptr || node == 0 || event == nullptr)
        return;
    switch (event->type) {
    case kQELProxyEvent_Read: {
        const QELProxyReadEvent& read = event->data.read;
        QELDBG_SetInteger(node, "act", static_cast<i32>(read.count));
        if (read.buffer != nullptr)
            QELDBG_AddTraffic(node, event->context, read.direction, read.buffer,
                              std::min(read.count, read.capacity));
        break;
    }
    case kQELProxyEvent_Select:
        QELDBG_SetBoolean(node, "server", event->data.select.serverReadable != 0);
        QELDBG_SetBoolean(node, "client", event->data.select.clientReadable != 0);
        break;
    case kQELProxyEvent_ProcessMessage:
        sProcessMessageAnswers(node, event->data.processMessage);
        sOptions(node, event->data.processMessage.options);
        break;
    case kQELProxyEvent_Cache:
        if (event->data.cache.operation == 1 || event->data.cache.operation == 4)
            QELDBG_SetInteger(node, "read", static_cast<i32>(event->data.cache.length));
        break;
    default:
        break;
    }
    if (result != kQELError_NoErr)
        QELDBG_SetInteger(node, "err", result);
}
