// The context record of the IMAP4b row: the common mail record, then the
// session that the context owns.
#pragma once

#include "mailproxy/common/mail_context.h"

namespace QELProxy {
class IMAPProxy;
}

struct QELProxyNewIMAP4Context {
    QELProxyMailContext mail;
    QELProxy::IMAPProxy* proxy; // null until the session is built
};

// The record behind a context of the IMAP4b row, else null.
QELProxyNewIMAP4Context* QELProxyNewIMAP4ContextOf(QELProxyContext* context);
