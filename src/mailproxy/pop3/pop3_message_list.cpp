// The message list of a logged-in session. Until the list and retrieval are
// served here, a login builds an empty list, and the commands the list
// answers are read and checked but refused as not available.
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/pop3/pop3_patterns.h"
#include "mailproxy/pop3/pop3_session.h"

namespace {

u32 sArgumentPattern(u32 code)
{
    switch (code) {
    case kQELProxyPOP3Command_RETR: return kQELProxyPOP3Pattern_RETR;
    case kQELProxyPOP3Command_DELE: return kQELProxyPOP3Pattern_DELE;
    case kQELProxyPOP3Command_TOP: return kQELProxyPOP3Pattern_TOP;
    case kQELProxyPOP3Command_UIDL: return kQELProxyPOP3Pattern_UIDL;
    case kQELProxyPOP3Command_STAT: return kQELProxyPOP3Pattern_STAT;
    case kQELProxyPOP3Command_LIST: return kQELProxyPOP3Pattern_LIST;
    case kQELProxyPOP3Command_RSET: return kQELProxyPOP3Pattern_RSET;
    default: return 0;
    }
}

} // namespace

QELError QELProxyPOP3BuildMessageList(QELProxyPOP3Context* pop3)
{
    pop3->messageCount = 0;
    return kQELError_NoErr;
}

QELError QELProxyPOP3HandleListCommand(QELProxyPOP3Context* pop3, u32 code)
{
    const QELProxyPCRERegEx* arguments = QELProxyPOP3Pattern(sArgumentPattern(code));
    if (arguments == nullptr)
        return kQELError_MatchNotFound;
    const QELError err = QELProxyMailMatchPCREReadLine(
        &pop3->mail, kQELProxyDirection_FromClient, arguments, nullptr);
    return err != kQELError_NoErr ? err : kQELError_NotAvailable;
}

QELError QELProxyPOP3CloseMessageList(QELProxyPOP3Context*)
{
    return kQELError_NoErr;
}

void QELProxyPOP3FreeMessageList(QELProxyPOP3Context* pop3)
{
    pop3->messages = nullptr;
    pop3->messageCount = 0;
}
