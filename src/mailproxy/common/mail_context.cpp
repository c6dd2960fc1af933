// Filling and releasing the common mail record, and the check that a host's
// handle really holds one.
#include "mailproxy/common/mail_context.h"

#include <cstdlib>
#include <cstring>
#include <string.h>

#include "QELsdk.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_host_name.h"

namespace {

// Creates one read window in wipe mode: what a peer sent (logins, SASL
// responses, decrypted mail) is zeroed as soon as it is consumed.
// -11999 when it cannot be made.
QELError sNewWindow(QELProxyData** out)
{
    const QELError err =
        QELProxyNewData(kQELProxyMailWindowSize, kQELProxyMailWindowMaximum, out);
    if (err == kQELError_NoErr)
        QELProxyDataSetWipe(*out, 1);
    return err;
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
    QELTrafficGuardReset(&mail.trafficGuard);
    mail.credentialMark = 0;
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
    explicit_bzero(&mail.clientOutput, sizeof mail.clientOutput);
    explicit_bzero(&mail.serverOutput, sizeof mail.serverOutput);
    QELTrafficGuardReset(&mail.trafficGuard);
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
