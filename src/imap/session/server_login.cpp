// The end of a login: the host learns who logged in, the session is bound
// to the cache nodes of that account and user, and a gateway hands over its
// cookie.
#include <cstring>

#include "imap/cache/imap_cache.h"
#include "imap/frame/exception.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/scope_exit.h"
#include "mailproxy/common/auth_data.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_traffic_log.h"

namespace QELProxy {

namespace {

struct Identity {
    const u8* bytes = nullptr;
    u32 length = 0;
};

// The user the authentication event names: for PLAIN with no authorization
// identity the authentication identity, else the login's first name field.
Identity sReportedUser(unsigned char mechanism, const QELProxyIMAP4AuthenticationData& data)
{
    Identity user;
    QELProxyMailAuthReportedUser(data, mechanism, &user.bytes, &user.length);
    return user;
}

std::string sBytes(Identity identity)
{
    if (identity.bytes == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(identity.bytes), identity.length);
}

// The cached-mail key: the identity the server checked.
std::string sCacheUserKey(unsigned char mechanism, const QELProxyIMAP4AuthenticationData& data)
{
    Identity first;
    Identity second;
    QELProxyMailAuthCacheKeyParts(data, mechanism, &first.bytes, &first.length, &second.bytes,
                                  &second.length);
    std::string key = sBytes(first);
    if (second.bytes != nullptr) {
        key.push_back('\0');
        key += sBytes(second);
    }
    return key;
}

// The node under which the session caches: the host's account identifier,
// else the server identity the host gave, else none (a private node).
std::string sServerNodeName(const QELProxyMailContext& mail)
{
    if (mail.accountGUID != nullptr && mail.accountGUID[0] != '\0')
        return mail.accountGUID;
    if (mail.serverAddress == 0 || mail.serverPort == 0)
        return std::string();
    const u32 a = mail.serverAddress;
    return "server=" + std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF) + ":" +
           std::to_string(mail.serverPort);
}

} // namespace

void IMAPProxy::AuthenticationComplete(unsigned char mechanism,
                                       const QELProxyIMAP4AuthenticationData& data)
{
    QEL_THROW_IF_ERROR("AuthenticationComplete", QELProxyMailFlushOutputBuffers(mailContext, 1, 1));
    try {
        if (mechanism == kQELProxyAuthMechanism_None) {
            NotAuthenticated();
            return;
        }
        Authenticated(mechanism, data);
        if (mailContext->serverIsGateway)
            RequestOvidCookie();
    } catch (...) {
        state = kIMAPState_Ended;
        throw;
    }
}

void IMAPProxy::Authenticated(unsigned char mechanism, const QELProxyIMAP4AuthenticationData& data)
{
    const Identity user = sReportedUser(mechanism, data);
    mailContext->userName = user.bytes;
    mailContext->userNameLength = user.bytes != nullptr ? user.length : 0;

    QELProxyEvent event{};
    event.type = kQELProxyEvent_Authentication;
    event.context = &mailContext->header;
    event.data.authentication.side = kQELProxyDirection_FromClient;
    event.data.authentication.user = mailContext->userName;
    event.data.authentication.userLength = mailContext->userNameLength;
    event.data.authentication.mechanism = mechanism;
    event.data.authentication.data = const_cast<QELProxyIMAP4AuthenticationData*>(&data);
    event.data.authentication.passwordMissing = 0;
    SendEvent(event);

    IMAPCacheSite* site = IMAPCacheSite::GetInstance();
    if (site == nullptr)
        QEL_THROW("Authenticated", kQELError_BadParameters);
    ReleaseCacheUser();
    ReleaseCacheServer();
    QELProxyContext* header = &mailContext->header;
    const std::string name = sServerNodeName(*mailContext);
    cacheServer = name.empty()
                      ? site->AcquirePrivateServer(header)
                      : site->AcquireServer(header,
                                            reinterpret_cast<const unsigned char*>(name.data()),
                                            name.size());
    cacheUserKey = sCacheUserKey(mechanism, data);
    cacheUser = cacheServer->AcquireUser(
        header, reinterpret_cast<const unsigned char*>(cacheUserKey.data()), cacheUserKey.size());
    state = kIMAPState_Authenticated;
}

void IMAPProxy::NotAuthenticated()
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Authentication;
    event.context = &mailContext->header;
    event.data.authentication.side = kQELProxyDirection_FromClient;
    SendEvent(event);
    state = kIMAPState_NotAuthenticated;
}

void IMAPProxy::RequestOvidCookie()
{
    // The cookie is a credential the traffic classifier cannot recognise.
    QELProxyMailSetCredentialMark(mailContext, 1);
    QELProxyMailContext* mail = mailContext;
    ScopeExit unmark([mail] { QELProxyMailSetCredentialMark(mail, 0); });
    EResponseType type = kIMAPResponse_Other;
    std::string reply = SendTaggedCommandToServer(false, type, "OVID\r\n", kConsumeNone);
    ScopeExit wipe([&reply] { std::memset(reply.data(), 0, reply.size()); });
    // Matched without the buffer matcher, whose "Matched:" log entry would
    // quote the cookie.
    QELRegMatch pairs[4] = {};
    pairs[0] = {0, static_cast<i64>(reply.size())};
    QEL_THROW_IF_ERROR("RequestOvidCookie",
                       QELRegExec(&gOVIDResponseRegEx, reply.data(), 2, pairs, kQELReg_StartEnd));
    const QELRegMatch cookie = pairs[1];
    if (cookie.start < 0 || cookie.end < cookie.start)
        QEL_THROW("RequestOvidCookie", kQELError_MatchNotFound);
    QELProxyEvent event{};
    event.type = kQELProxyEvent_ServerCookie;
    event.context = &mailContext->header;
    event.data.serverCookie.side = kQELProxyDirection_FromServer;
    event.data.serverCookie.cookie = reinterpret_cast<u8*>(reply.data()) + cookie.start;
    event.data.serverCookie.cookieLength = static_cast<u32>(cookie.end - cookie.start);
    SendEvent(event);
}

} // namespace QELProxy
