// What follows a login: the authentication event, the gateway's cookie, the
// key under which the login's decrypted mail is cached, and the release of
// the captured login.
#include <cstdlib>
#include <cstring>

#include "core/log/logging.h"
#include "mailproxy/common/auth_data.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/common/mail_traffic_log.h"
#include "mailproxy/common/session_events.h"
#include "mailproxy/pop3/pop3_patterns.h"
#include "mailproxy/pop3/pop3_session.h"

namespace {

struct Identity {
    const u8* bytes = nullptr;
    u32 length = 0;
};

// The user the authentication event names: for PLAIN the authorization
// identity when the client gave one, else the first field of the login.
Identity sReportedUser(const QELProxyPOP3Context* pop3)
{
    Identity user;
    QELProxyMailAuthReportedUser(pop3->authenticationData, pop3->mechanism, &user.bytes, &user.length);
    return user;
}

// The cached-mail key: the identity the server checked.
QELError sSetUserKey(QELProxyPOP3Context* pop3)
{
    Identity first;
    Identity second;
    QELProxyMailAuthCacheKeyParts(pop3->authenticationData, pop3->mechanism, &first.bytes,
                                  &first.length, &second.bytes, &second.length);
    const size_t length = size_t{first.length} + (second.bytes ? 1 + size_t{second.length} : 0);
    auto* key = static_cast<u8*>(std::malloc(length > 0 ? length : 1));
    if (key == nullptr)
        return kQELError_OutOfMemory;
    if (first.length > 0)
        std::memcpy(key, first.bytes, first.length);
    if (second.bytes != nullptr) {
        key[first.length] = 0;
        std::memcpy(key + first.length + 1, second.bytes, second.length);
    }
    std::free(pop3->userKey);
    pop3->userKey = key;
    pop3->userKeyLength = static_cast<u32>(length);
    pop3->mail.userName = key;
    pop3->mail.userNameLength = pop3->userKeyLength;
    return kQELError_NoErr;
}

QELError sRaise(QELProxyPOP3Context* pop3, QELProxyEvent& event)
{
    return QELProxyMailRaiseEvent(&pop3->mail, event);
}

QELError sRaiseAuthentication(QELProxyPOP3Context* pop3, Identity user, u8 mechanism,
                              QELProxyIMAP4AuthenticationData* data)
{
    return QELProxyMailRaiseClientAuthentication(&pop3->mail, user.bytes, user.length, mechanism,
                                                 data);
}

// The gateway's cookie for this login, handed to the host. The cookie is a
// credential the traffic classifier cannot recognise, so the mark hides it.
QELError sFetchServerCookie(QELProxyPOP3Context* pop3)
{
    QELProxyMailContext* mail = &pop3->mail;
    QELError err = QELProxyMailSendBufferFlush(mail, kQELProxyDirection_ToServer, "OVID\r\n", 6);
    if (err != kQELError_NoErr)
        return err;
    QELProxyMailMatch cookie{};
    QELProxyMailSetCredentialMark(mail, 1);
    err = QELProxyMailMatchPCREReadLine(mail, kQELProxyDirection_FromServer,
                                        QELProxyPOP3Pattern(kQELProxyPOP3Pattern_OVIDReply),
                                        "m:cookie", &cookie, nullptr);
    QELProxyMailSetCredentialMark(mail, 0);
    if (err != kQELError_NoErr)
        return err;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_ServerCookie;
    event.data.serverCookie.side = kQELProxyDirection_FromServer;
    event.data.serverCookie.cookie =
        const_cast<u8*>(QELProxyPOP3RangeBytes(pop3, kQELProxyDirection_FromServer, cookie));
    event.data.serverCookie.cookieLength = QELProxyPOP3RangeLength(cookie);
    return sRaise(pop3, event);
}

QELError sSucceeded(QELProxyPOP3Context* pop3)
{
    QELError err = sRaiseAuthentication(pop3, sReportedUser(pop3), pop3->mechanism,
                                        &pop3->authenticationData);
    if (err == kQELError_NoErr && pop3->mail.serverIsGateway)
        err = sFetchServerCookie(pop3);
    if (err == kQELError_NoErr)
        err = sSetUserKey(pop3);
    if (err == kQELError_NoErr && pop3->messages == nullptr)
        err = QELProxyPOP3BuildMessageList(pop3);
    pop3->mail.state = err == kQELError_NoErr ? kQELProxyPOP3State_Transaction
                                              : kQELProxyMailStateClosing;
    return err;
}

} // namespace

QELError QELProxyPOP3SendAuthenticationEvents(QELProxyPOP3Context* pop3, const u8* user,
                                              u32 length)
{
    const QELError err = QELProxyMailFlushOutputBuffers(&pop3->mail, 1, 1);
    if (pop3->mechanism != 0) {
        if (err != kQELError_NoErr) {
            pop3->mail.state = kQELProxyMailStateClosing;
            return err;
        }
        return sSucceeded(pop3);
    }
    if (err != kQELError_NoErr)
        return err;
    const QELError answer = sRaiseAuthentication(pop3, {user, length}, 0, nullptr);
    pop3->mail.state = kQELProxyPOP3State_Authorization;
    return answer;
}

void QELProxyPOP3FreeAuthenticationData(QELProxyPOP3Context* pop3)
{
    QELProxyIMAP4AuthenticationData& data = pop3->authenticationData;
    if (pop3->mechanism == kQELProxyPOP3Mechanism_USER ||
        pop3->mechanism == kQELProxyPOP3Mechanism_APOP) {
        QELProxyMailAuthFree(&data.login.username, &data.login.usernameLength);
        QELProxyMailAuthFree(&data.login.password, &data.login.passwordLength);
    } else {
        QELProxyMailFreeAuthenticationData(pop3->mechanism, &data);
    }
    std::free(pop3->userKey);
    pop3->userKey = nullptr;
    pop3->userKeyLength = 0;
    pop3->mechanism = 0;
    pop3->mail.userName = nullptr;
    pop3->mail.userNameLength = 0;
}
