// Filling and releasing the common mail record, and the check that a host's
// handle really holds one.
#include "mailproxy/common/mail_context.h"

#include <cstdlib>
#include <cstring>

#include "QELsdk.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_host_name.h"

namespace {

// Creates one read window; -11999 when it cannot be made.
QELError sNewWindow(QELProxyData** out)
{
    return QELProxyNewData(kQELProxyMailWindowSize, kQELProxyMailWindowMaximum, out);
}

void sResetFields(QELProxyMailContext& mail)
{
    std::memset(&mail.state, 0, sizeof mail.state + sizeof mail.stateReserved);
    mail.additionalEncodeOptions = nullptr;
    mail.additionalDecodeOptions = nullptr;
    mail.tlsWithServer = kQELProxyMailTLS_Allow;
    mail.tlsWithClient = kQELProxyMailTLS_Allow;
    mail.serverConnected = 0;
    mail.serverIsGateway = 0;
    mail.tlsUpWithServer = 0;
    mail.tlsUpWithClient = 0;
    mail.maxMessageSize = kQELProxyMailDefaultMaxMessageSize;
    mail.serverAddress = 0;
    mail.serverPort = 0;
    mail.clientOutput.used = 0;
    mail.serverOutput.used = 0;
    mail.flushIntervalMs = 0;
    mail.firstUnflushedMs = 0;
}

} // namespace

QELError QELProxyMailInitializeContextData(QELProxyContext* context)
{
    auto& mail = *reinterpret_cast<QELProxyMailContext*>(context);
    sResetFields(mail);
    QELError err = QELProxyMailNewHostName(context, &mail.hostName);
    if (err != kQELError_NoErr)
        return err;
    err = sNewWindow(&mail.clientData);
    if (err == kQELError_NoErr) {
        err = sNewWindow(&mail.serverData);
        if (err != kQELError_NoErr) {
            QELProxyFreeData(mail.clientData);
            mail.clientData = nullptr;
        }
    }
    if (err != kQELError_NoErr) {
        std::free(mail.hostName);
        mail.hostName = nullptr;
    }
    return err;
}

void QELProxyMailFreeContextData(QELProxyContext* context)
{
    auto& mail = *reinterpret_cast<QELProxyMailContext*>(context);
    QELFreeOptionList(mail.additionalEncodeOptions);
    QELFreeOptionList(mail.additionalDecodeOptions);
    mail.additionalEncodeOptions = nullptr;
    mail.additionalDecodeOptions = nullptr;
    QELProxyFreeData(mail.clientData);
    QELProxyFreeData(mail.serverData);
    mail.clientData = nullptr;
    mail.serverData = nullptr;
    std::free(mail.hostName);
    std::free(mail.accountGUID);
    mail.hostName = nullptr;
    mail.accountGUID = nullptr;
}

QELProxyMailContext* QELProxyMailContextOf(QELProxyContextRef context)
{
    if (context == nullptr)
        return nullptr;
    switch (context->service) {
    case kQELProxyService_SMTP:
    case kQELProxyService_POP3:
    case kQELProxyService_IMAP4:
    case kQELProxyService_IMAP4b:
    case kQELProxyService_MsgWorkOnly:
        return reinterpret_cast<QELProxyMailContext*>(context);
    default:
        return nullptr;
    }
}
