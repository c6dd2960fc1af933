// The host's refusal and final reply for a message it took over inside the
// DATA protocol event: QELProxySMTPBlockMessage and QELProxySMTPFinishSend.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/entry_guard.h"
#include "mailproxy/smtp/smtp_data_event.h"

namespace {

QELError sBlock(QELProxyEvent* event, const char* text, u8 temporary)
{
    QELProxySMTPContext* smtp = nullptr;
    QELProxySMTPDATAEventState* state = QELProxySMTPDATAEventOf(event, &smtp);
    if (state == nullptr || state->finished)
        return kQELError_BadParameters;
    smtp->hostHandled = 1;
    const char* code = temporary != 0 ? "454" : "554";
    const char* said = text != nullptr ? text : "QEL Tesserand: Blocked by policy";
    const size_t size = std::strlen(code) + std::strlen(said) + 4;
    auto* reply = static_cast<char*>(std::malloc(size));
    if (reply == nullptr)
        return kQELError_OutOfMemory;
    std::snprintf(reply, size, "%s %s\r\n", code, said);
    QELProxyProtocol_SMTP_DATA_Info* info = state->info;
    std::free(info->reply);
    info->reply = reply;
    return kQELError_NoErr;
}

QELError sFinish(QELProxyEvent* event, const char* reply)
{
    QELProxySMTPContext* smtp = nullptr;
    QELProxySMTPDATAEventState* state = QELProxySMTPDATAEventOf(event, &smtp);
    if (state == nullptr)
        return kQELError_BadParameters;
    return QELProxySMTPFinishTakeover(smtp, state, reply);
}

} // namespace

QELError QELProxySMTPBlockMessage(QELProxyEvent* event, const char* text, u8 temporary)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sBlock(event, text, temporary); });
}

QELError QELProxySMTPFinishSend(QELProxyEvent* event, const char* reply)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sFinish(event, reply); });
}
