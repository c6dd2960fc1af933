// The login commands of POP3 itself: USER followed by PASS, and APOP. Both
// are relayed as the client wrote them; an accepted login keeps the name
// and the password (or digest) in secure memory until the session ends.
#include "core/log/logging.h"
#include "mailproxy/common/auth_data.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/pop3/pop3_patterns.h"
#include "mailproxy/pop3/pop3_session.h"

namespace {

constexpr u8 kClient = kQELProxyDirection_FromClient;

// The server refused the login of `user`.
QELError sRefused(QELProxyPOP3Context* pop3, const QELProxyMailMatch& user)
{
    return QELProxyPOP3SendAuthenticationEvents(pop3, QELProxyPOP3RangeBytes(pop3, kClient, user),
                                                QELProxyPOP3RangeLength(user));
}

// A failure before the login steps: reported as a failed login of `user`,
// and whatever was captured goes.
QELError sFailed(QELProxyPOP3Context* pop3, const QELProxyMailMatch& user, QELError err)
{
    QELProxyPOP3FreeAuthenticationData(pop3);
    sRefused(pop3, user);
    return err;
}

// Keeps the two fields in the LOGIN layout and runs the success steps; their
// failure frees the login again.
QELError sAccepted(QELProxyPOP3Context* pop3, u8 mechanism, const QELProxyMailMatch& user,
                   const QELProxyMailMatch& secret)
{
    QELProxyAuthLoginData& login = pop3->authenticationData.login;
    QELError err = QELProxyMailAuthCopy(QELProxyPOP3RangeBytes(pop3, kClient, user),
                                        QELProxyPOP3RangeLength(user), &login.username,
                                        &login.usernameLength);
    if (err == kQELError_NoErr)
        err = QELProxyMailAuthCopy(QELProxyPOP3RangeBytes(pop3, kClient, secret),
                                   QELProxyPOP3RangeLength(secret), &login.password,
                                   &login.passwordLength);
    if (err != kQELError_NoErr) {
        QELProxyMailAuthFree(&login.username, &login.usernameLength);
        QELProxyMailAuthFree(&login.password, &login.passwordLength);
        return sFailed(pop3, user, err);
    }
    pop3->mechanism = mechanism;
    err = QELProxyPOP3SendAuthenticationEvents(pop3, nullptr, 0);
    if (err != kQELError_NoErr)
        QELProxyPOP3FreeAuthenticationData(pop3);
    return err;
}

// Sends the client's line (the command read so far when `line` is null)
// and relays the server's reply. False when the command ends there:
// `result` is then a failure, or the failed login of a refusal.
bool sRelay(QELProxyPOP3Context* pop3, const QELProxyMailMatch& user,
            const QELProxyMailMatch* line, QELError* result)
{
    QELError err = line != nullptr ? QELProxyPOP3ForwardRange(pop3, *line)
                                   : QELProxyPOP3ForwardCommand(pop3);
    bool positive = false;
    if (err == kQELError_NoErr)
        err = QELProxyPOP3ReadServerReply(pop3, 1, &positive);
    if (err != kQELError_NoErr)
        *result = sFailed(pop3, user, err);
    else if (!positive)
        *result = sRefused(pop3, user);
    return err == kQELError_NoErr && positive;
}

QELError sUSER(QELProxyPOP3Context* pop3)
{
    QELProxyMailMatch name{};
    QELError err = QELProxyMailMatchPCREReadLine(
        &pop3->mail, kClient, QELProxyPOP3Pattern(kQELProxyPOP3Pattern_USER), "m:name", &name,
        nullptr);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&pop3->mail.header, "authenticating user");
    if (!sRelay(pop3, name, nullptr, &err))
        return err;
    // The next line is the password's.
    pop3->credentialLine = 1;
    pop3->lineAwaited = 1;
    QELProxyMailMatch line{};
    QELProxyMailMatch password{};
    err = QELProxyMailMatchPCREReadLine(&pop3->mail, kClient,
                                        QELProxyPOP3Pattern(kQELProxyPOP3Pattern_PASS), "m:*",
                                        &line, "m:password", &password, nullptr);
    if (err != kQELError_NoErr)
        return sFailed(pop3, name, err);
    pop3->lineAwaited = 0;
    if (!sRelay(pop3, name, &line, &err))
        return err;
    return sAccepted(pop3, kQELProxyPOP3Mechanism_USER, name, password);
}

QELError sAPOP(QELProxyPOP3Context* pop3)
{
    pop3->credentialLine = 1;
    QELProxyMailMatch user{};
    QELProxyMailMatch digest{};
    QELError err = QELProxyMailMatchPCREReadLine(
        &pop3->mail, kClient, QELProxyPOP3Pattern(kQELProxyPOP3Pattern_APOP), "m:user", &user,
        "m:digest", &digest, nullptr);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&pop3->mail.header, "authenticating user");
    if (!sRelay(pop3, user, nullptr, &err))
        return err;
    return sAccepted(pop3, kQELProxyPOP3Mechanism_APOP, user, digest);
}

} // namespace

QELError QELProxyPOP3HandleUSERCommand(QELProxyPOP3Context* pop3)
{
    const QELError err = sUSER(pop3);
    _qelProxyLogCriticalIfQELError(&pop3->mail.header, err, "problems authenticating user");
    return err;
}

QELError QELProxyPOP3HandleAPOPCommand(QELProxyPOP3Context* pop3)
{
    const QELError err = sAPOP(pop3);
    _qelProxyLogCriticalIfQELError(&pop3->mail.header, err, "problems authenticating user");
    return err;
}
