#include "imap/session/command_release.h"

#include <cstdlib>

#include "mailproxy/common/auth_data.h"

namespace QELProxy {

void sFreeAuthenticationData(u8 mechanism, QELProxyIMAP4AuthenticationData& data)
{
    if (mechanism != kIMAPLoginMechanism) {
        QELProxyMailFreeAuthenticationData(mechanism, &data);
        return;
    }
    QELProxyMailAuthFree(&data.login.username, &data.login.usernameLength);
    QELProxyMailAuthFree(&data.login.password, &data.login.passwordLength);
}

void AutoQELProxyMailProcessMessageOptionsDeleter::operator()(
    QELProxyMailProcessMessageOptions* options) const noexcept
{
    if (options == nullptr)
        return;
    QELProxyMailFreeProcessMessageOptions(options);
    std::free(options);
}

} // namespace QELProxy
