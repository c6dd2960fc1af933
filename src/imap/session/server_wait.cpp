// The proxy's own FETCH and the wait for either peer (IDLE).
#include "core/journal/journal.h"
#include "core/service/event_dispatch.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/scope_exit.h"
#include "mailproxy/common/mail_run_lock.h"

namespace QELProxy {

namespace {

// 31 minutes: past the 30 that RFC 3501 gives an idle client.
constexpr u32 kWaitTimeoutMs = 1860000;

void sJournalNote(const char* label, const std::string& text)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode(label, QELDBG_GetJournal());
    if (node != 0)
        QELDBG_SetText(node, "text", text.c_str());
}

bool sBuffered(const QELProxyData* window)
{
    return window != nullptr && window->dataLength > window->cursor;
}

} // namespace

EResponseType IMAPProxy::Send_InternalFETCH(bool uid, const std::string& arguments)
{
    sJournalNote("imap-fetchi", arguments);
    if (internalFETCHRunning) {
        sJournalNote("imap-fetchi", "Not prepared for recursive internal fetch!");
        QEL_THROW("Send_InternalFETCH", kQELError_InternalError);
    }
    const std::string command = (uid ? "UID FETCH " : "FETCH ") + arguments + "\r\n";
    internalFETCHRunning = 1;
    ScopeExit clear([this] { internalFETCHRunning = 0; });
    EResponseType type = kIMAPResponse_Other;
    SendTaggedCommandToServer(false, type, command, kConsumeNone);
    return type;
}

void IMAPProxy::WaitForData(bool& clientReadable, bool& serverReadable)
{
    client.Flush();
    server.Flush();
    const bool clientBuffered = sBuffered(client.ReadBuffer());
    const bool serverBuffered = sBuffered(server.ReadBuffer());
    if (clientBuffered && serverBuffered) {
        clientReadable = true;
        serverReadable = true;
        return;
    }
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Select;
    event.context = &mailContext->header;
    event.data.select.direction = 0;
    event.data.select.timeout = clientBuffered || serverBuffered ? 0 : kWaitTimeoutMs;
    QELError err = kQELError_NoErr;
    {
        const QELProxyMailRunLockRelease waiting(mailContext);
        err = QELProxyLibCallEventHandler(&mailContext->header, mailContext->header.handler,
                                          mailContext->header.userValue, &event);
    }
    QEL_THROW_IF_ERROR("WaitForData", err);
    const bool clientByte = event.data.select.clientReadable != 0;
    const bool serverByte = event.data.select.serverReadable != 0;
    if (event.data.select.timeout != 0 && !clientByte && !serverByte)
        QEL_THROW("WaitForData", kQELError_WaitTimedOut);
    clientReadable = clientBuffered || clientByte;
    serverReadable = serverBuffered || serverByte;
}

} // namespace QELProxy
