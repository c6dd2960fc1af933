// The reader's calls of the classic message cache, keyed by the login's user
// name, the mailbox name and the message's UID (4 bytes, host order).
#include "mailproxy/imap4/imap4_server_cache.h"

#include "core/log/logging.h"
#include "mailproxy/cache/message_cache.h"

namespace {

bool sHasIdentity(const QELProxyIMAP4Context& imap)
{
    return imap.mail.serverAddress != 0 && imap.mail.serverPort != 0;
}

const u8* sUser(const QELProxyIMAP4Context& imap)
{
    static const u8 kNoUser[1] = {0};
    return imap.mail.userName != nullptr ? imap.mail.userName : kNoUser;
}

} // namespace

void QELProxyIMAP4CheckCachedValidity(QELProxyIMAP4Context& imap, const u8* mailbox,
                                      u32 mailboxLength, u32 validity)
{
    if (!sHasIdentity(imap))
        return;
    const QELError err = QELProxyMailCacheCheckMailboxValidity(
        &imap.mail.header, sUser(imap), imap.mail.userNameLength, mailbox, mailboxLength,
        validity);
    _qelProxyLogCriticalIfQELError(&imap.mail.header, err, "checking a cached mailbox's validity");
}

void QELProxyIMAP4DeleteCachedMessage(QELProxyIMAP4Context& imap, u32 uid)
{
    if (!sHasIdentity(imap) || imap.mailboxName == nullptr)
        return;
    const QELError err = QELProxyMailCacheDeleteMessage(
        &imap.mail.header, sUser(imap), imap.mail.userNameLength,
        reinterpret_cast<const u8*>(imap.mailboxName), imap.mailboxNameLength,
        reinterpret_cast<const u8*>(&uid), sizeof uid);
    _qelProxyLogCriticalIfQELError(&imap.mail.header, err, "deleting an expunged cached message");
}
