// The SMTP service row: making and freeing SMTP contexts and running one
// connection (greeting, then one command after another until the session
// closes).
#include <cstdlib>

#include "core/buffers/iovec.h"
#include "core/log/logging.h"
#include "core/service/service_registry.h"
#include "core/service/service_table.h"
#include "core/service/tuning_options.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/smtp/smtp_command_loop.h"
#include "mailproxy/smtp/smtp_connect.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_progress.h"
#include "mailproxy/smtp/smtp_transaction.h"

namespace {

QELProxySMTPContext* sSMTP(QELProxyContext* context)
{
    return reinterpret_cast<QELProxySMTPContext*>(context);
}

QELError sNewContext(QELProxyContext* context)
{
    QELError err = QELProxyMailInitializeContextData(context);
    if (err != kQELError_NoErr)
        return err;
    QELProxySMTPContext* smtp = sSMTP(context);
    smtp->authOption = kQELProxySMTPAuth_Allow;
    const i32 keepAlive = QELProxyGetEsotericOption(kQELProxyOption_SMTPKeepAlive);
    smtp->keepAliveSeconds = keepAlive > 0 ? static_cast<u32>(keepAlive)
                                           : kQELProxySMTPDefaultKeepAlive;
    smtp->progress.progressInterval = kQELProxySMTPProgressInterval;
    smtp->replies = QELNewIOVec();
    err = smtp->replies != nullptr ? QELProxySMTPInitRunLock(smtp) : kQELError_OutOfMemory;
    if (err != kQELError_NoErr) {
        QELFreeIOVec(smtp->replies);
        smtp->replies = nullptr;
        QELProxyMailFreeContextData(context);
    }
    return err;
}

void sFreeContext(QELProxyContext* context)
{
    QELProxySMTPContext* smtp = sSMTP(context);
    QELProxySMTPDropTransaction(smtp);
    std::free(smtp->clientDomain);
    smtp->clientDomain = nullptr;
    QELFreeIOVec(smtp->replies);
    smtp->replies = nullptr;
    QELProxyMailFreeAuthenticationData(smtp->mechanism, &smtp->authData);
    smtp->mechanism = kQELProxyAuthMechanism_None;
    smtp->mail.userName = nullptr;
    smtp->mail.userNameLength = 0;
    QELProxySMTPFreeRunLock(smtp);
    QELProxyMailFreeContextData(context);
}

QELError sRun(QELProxySMTPContext* smtp)
{
    QELError err = QELProxySMTPConnectAndGreet(smtp);
    while (err == kQELError_NoErr && smtp->mail.state < kQELProxyMailStateClosing)
        err = QELProxySMTPHandleCommand(smtp);
    const QELError quit = QELProxySMTPQuitServer(smtp);
    const QELError flush = QELProxyMailFlushOutputBuffers(&smtp->mail, 1, 1);
    if (err == kQELError_NoErr)
        err = quit;
    if (err == kQELError_NoErr)
        err = flush;
    return err;
}

QELError sFilterStream(QELProxyContext* context)
{
    QELProxySMTPContext* smtp = sSMTP(context);
    smtp->streamUsed = 1;
    QELProxySMTPHoldRunLock(smtp);
    const QELError err = sRun(smtp);
    QELProxySMTPLetGoRunLock(smtp);
    return err;
}

constexpr QELProxyServiceRoutines kSMTP = {
    sizeof(QELProxySMTPContext),
    &QELProxySMTPInit,
    &QELProxySMTPCleanup,
    &sNewContext,
    &sFreeContext,
    &sFilterStream,
    &QELProxySMTPIdle,
};

const QELProxyServiceRegistrar sRow(kQELProxyService_SMTP, kSMTP);

} // namespace

QELProxySMTPContext* QELProxySMTPContextOf(QELProxyContextRef context)
{
    if (context == nullptr || context->service != kQELProxyService_SMTP)
        return nullptr;
    return sSMTP(context);
}

QELError QELProxySMTPQuitServer(QELProxySMTPContext* smtp)
{
    if (!smtp->mail.serverConnected)
        return kQELError_NoErr;
    QELError err = QELProxySMTPSendServer(smtp, "QUIT\r\n");
    if (err == kQELError_NoErr)
        err = QELProxySMTPReadServerReply(smtp, nullptr, 0);
    return err == kQELError_NotConnected ? kQELError_NoErr : err;
}
