// Session events. Credentials never reach the log: the authentication
// event's data record is not read, cookies and failed messages are logged by
// length only.
#include "qelhost/session_answers.h"

#include <string>

#include "qelhost/imap_cache_store.h"

namespace qelhost {

QELError AnswerAuthentication(Connection& connection, QELProxyEvent& event)
{
    const QELProxyAuthenticationEvent& login = event.data.authentication;
    const std::string user = login.user != nullptr
                                 ? std::string(reinterpret_cast<const char*>(login.user),
                                               login.userLength)
                                 : std::string();
    if (login.mechanism != 0) {
        connection.noteLogin();
        const std::string& server = connection.settings().cacheServer;
        if (!server.empty())
            connection.noteCacheAccount(IMAPCacheAccountKey(server, user));
    }
    // The IMAP cache keeps what it decrypted under this name across sessions.
    const std::string& account = connection.settings().cacheAccount;
    if (login.mechanism != 0 && !account.empty()) {
        const QELError err = QELProxyMailAuthenticationEvent_SetAccountGUID(&event, account.c_str());
        if (err != kQELError_NoErr)
            return err;
    }
    connection.log(LogLevel::Standard, "login of user \"%s\", mechanism %u: %s",
                   EscapeControlBytes(user).c_str(), unsigned{login.mechanism},
                   login.mechanism != 0 ? "succeeded" : "did not succeed");
    return kQELError_NoErr;
}

QELError AnswerRequestCookie(Connection& connection, QELProxyEvent& event)
{
    const SecureBuffer* cookie = connection.settings().cookie;
    if (cookie == nullptr || !connection.loginSeen()) {
        connection.log(LogLevel::Standard, "cookie request refused: %s",
                       cookie == nullptr ? "no cookie-file is configured"
                                         : "no login succeeded on this connection");
        return kQELError_NotPermitted;
    }
    const QELError err = QELProxyMailRequestCookieEventSetCookie(
        &event, cookie->data(), static_cast<u32>(cookie->size()));
    connection.log(LogLevel::Debug, "cookie of %zu bytes given: %d", cookie->size(), err);
    return err;
}

QELError AnswerServerCookie(Connection& connection, QELProxyEvent& event)
{
    connection.log(LogLevel::Standard, "the server's cookie: %u bytes",
                   unsigned{event.data.serverCookie.cookieLength});
    return kQELError_NoErr;
}

QELError AnswerError(Connection& connection, QELProxyEvent& event)
{
    const QELProxyErrorEvent& error = event.data.error;
    connection.log(LogLevel::Standard, "the library reports error %d (%u bytes of data)",
                   error.error, unsigned{error.length});
    return kQELError_NoErr;
}

} // namespace qelhost
