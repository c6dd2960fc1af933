// Which command types each session state allows, and the refusals.
#include "core/service/event_dispatch.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

namespace {

constexpr const char kMustSTARTTLS[] = " BAD Must issue a STARTTLS command first\r\n";
constexpr const char kAuthenticationRequired[] = " BAD Authentication required\r\n";
constexpr const char kBadSequence[] = " BAD Bad sequence of commands\r\n";
constexpr const char kUnknownState[] = " BAD Bad sequence of commands (unknown state)\r\n";

// Bit n allows type n.
constexpr uint32_t kSTARTTLSRequiredTypes = 0x0C000180;  // CAPABILITY NOOP LOGOUT STARTTLS
constexpr uint32_t kNotAuthenticatedTypes = 0x0C030180;  // ... LOGIN AUTHENTICATE
constexpr uint32_t kAuthenticatedTypes = 0x37E0DF80;

bool sInMask(uint32_t mask, EIMAPCommandType type)
{
    return type < 32 && ((mask >> type) & 1u) != 0;
}

// Everything but LOGIN, AUTHENTICATE and STARTTLS.
bool sSelectedAllows(EIMAPCommandType type)
{
    return (type >= kIMAPCommand_UID && type <= kIMAPCommand_UNSUBSCRIBE) ||
           (type >= kIMAPCommand_CHECK && type <= kIMAPCommand_LOGOUT) ||
           type == kIMAPCommand_OVID || type == kIMAPCommand_IDLE ||
           (type >= kIMAPCommand_UID_FETCH && type <= kIMAPCommand_UID_COPY);
}

} // namespace

bool IMAPProxy::CheckStateForCommand(EIMAPCommandType type, const std::string& tag)
{
    const QELProxyMailContext& mail = *mailContext;
    if (type == kIMAPCommand_LOGIN && mail.tlsWithClient == kQELProxyMailTLS_Require &&
        !mail.tlsUpWithClient) {
        SendBAD(tag, kMustSTARTTLS);
        return false;
    }
    switch (state) {
    case kIMAPState_STARTTLSRequired:
        if (sInMask(kSTARTTLSRequiredTypes, type))
            return true;
        SendBAD(tag, kMustSTARTTLS);
        return false;
    case kIMAPState_NotAuthenticated:
        // A second STARTTLS on a TLS connection, or one the host's option
        // forbids, can never be right.
        if (type == kIMAPCommand_STARTTLS &&
            (mail.tlsUpWithClient || mail.tlsWithClient == kQELProxyMailTLS_DontAllow)) {
            SendBAD(tag, kBadSequence);
            return false;
        }
        if (sInMask(kNotAuthenticatedTypes, type))
            return true;
        RaiseAuthenticationRequired();
        SendBAD(tag, kAuthenticationRequired);
        return false;
    case kIMAPState_Authenticated:
        if (sInMask(kAuthenticatedTypes, type))
            return true;
        SendBAD(tag, kBadSequence);
        return false;
    case kIMAPState_Selected:
        if (sSelectedAllows(type))
            return true;
        SendBAD(tag, kBadSequence);
        return false;
    default:
        SendBAD(tag, kUnknownState);
        return false;
    }
}

bool IMAPProxy::RaiseAuthenticationRequired()
{
    // The host learns of a command that needs a login (no user, no
    // mechanism, no data); its refusal ends the session.
    QELProxyContext* header = &mailContext->header;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Authentication;
    event.context = header;
    event.data.authentication.side = kQELProxyDirection_FromClient;
    const QELError answer =
        QELProxyLibCallEventHandler(header, header->handler, header->userValue, &event);
    if (answer != kQELError_NoErr)
        QELException::Throw("CheckStateForCommand", __LINE__, answer,
                            QELException::GetStringForError(answer));
    return true;
}

} // namespace QELProxy
