// Creation and release of a classic IMAP4 context, and unselecting its
// mailbox.
#include "mailproxy/imap4/imap4_context.h"

#include <cstdlib>
#include <cstring>

#include "mailproxy/common/auth_data.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

namespace {

void sFreeAuthentication(QELProxyIMAP4Context& imap)
{
    QELProxyIMAP4AuthenticationData& data = imap.authData;
    if (imap.mechanism == kQELProxyIMAP4Mechanism_LOGIN) {
        QELProxyMailAuthFree(&data.login.username, &data.login.usernameLength);
        QELProxyMailAuthFree(&data.login.password, &data.login.passwordLength);
    } else {
        QELProxyMailFreeAuthenticationData(imap.mechanism, &data);
    }
    QELProxyMailAuthFree(&imap.userKey, &imap.userKeyLength);
    imap.mechanism = 0;
    imap.mail.userName = nullptr;
    imap.mail.userNameLength = 0;
}

} // namespace

QELError QELProxyIMAP4NewContext(QELProxyContext* context)
{
    const QELError err = QELProxyMailInitializeContextData(context);
    if (err != kQELError_NoErr)
        return err;
    QELProxyIMAP4Context* imap = QELProxyIMAP4ContextOf(context);
    // Everything after the mail part starts zero or none; the shadow empty.
    std::memset(reinterpret_cast<u8*>(imap) + sizeof(QELProxyMailContext), 0,
                sizeof(QELProxyIMAP4Context) - sizeof(QELProxyMailContext));
    return kQELError_NoErr;
}

void QELProxyIMAP4Unselect(QELProxyIMAP4Context* imap)
{
    QELProxyIMAP4FreeShadow(&imap->shadow);
    std::free(imap->mailboxName);
    imap->mailboxName = nullptr;
    imap->mailboxNameLength = 0;
    imap->existsCount = 0;
    imap->uidValiditySeen = 0;
    imap->uidValidity = 0;
}

void QELProxyIMAP4FreeContext(QELProxyContext* context)
{
    QELProxyIMAP4Context* imap = QELProxyIMAP4ContextOf(context);
    std::free(imap->additionalSEARCHCriteria);
    imap->additionalSEARCHCriteria = nullptr;
    std::free(imap->searchResults);
    imap->searchResults = nullptr;
    imap->searchResultsLength = 0;
    imap->searchResultsCapacity = 0;
    QELProxyIMAP4Unselect(imap);
    sFreeAuthentication(*imap);
    QELProxyMailFreeContextData(context);
}
