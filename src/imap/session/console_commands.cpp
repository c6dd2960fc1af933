#include "imap/session/console_commands.h"

#include <cstring>

#include "core/journal/journal.h"
#include "imap/session/cache_link.h"

namespace QELProxy {

namespace {

void sPrint(QELDBG_Console* console, const char* text)
{
    if (const QELDBG_DyndebugProcs* procs = QELDBG_Procs())
        procs->PrintToConsole(console, text, static_cast<u32>(std::strlen(text)));
}

} // namespace

void InstallIMAPConsoleCommands()
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    if (procs == nullptr)
        return;
    procs->InstallCommand("newimap", nullptr, "Enables the new IMAP proxy.", nullptr,
                          &QELDBG_Console_NewIMAP, 0);
    procs->InstallCommand("oldimap", nullptr, "Enables the old (classic!) IMAP proxy.", nullptr,
                          &QELDBG_Console_NewIMAP, 0);
    procs->InstallCommand("logimapcache", nullptr, "Logs the IMAP proxy Cache.", nullptr,
                          &QELDBG_Console_LogIMAPCache, 0);
}

QELError QELDBG_Console_NewIMAP(QELDBG_Console* console, void* /*user*/, const char* command,
                                u32 /*argumentCount*/, const QELDBG_Argument* /*arguments*/)
{
    if (command == nullptr)
        return kQELError_NoErr;
    if (std::strcmp(command, "newimap") == 0) {
        sPrint(console, "Using new IMAP proxy for new connections. Good luck!\r\n");
        QELProxyLibSetEsotericOptions("new-imap=1");
    } else if (std::strcmp(command, "oldimap") == 0) {
        sPrint(console, "Using old IMAP proxy for new connections. Same as it ever was.\r\n");
        QELProxyLibSetEsotericOptions("new-imap=0");
    }
    return kQELError_NoErr;
}

QELError QELDBG_Console_LogIMAPCache(QELDBG_Console* console, void* /*user*/,
                                     const char* command, u32 /*argumentCount*/,
                                     const QELDBG_Argument* /*arguments*/)
{
    if (command == nullptr || std::strcmp(command, "logimapcache") != 0)
        return kQELError_NoErr;
    switch (LogIMAPCacheToJournal()) {
    case IMAPCacheDump::Logged:
        sPrint(console, "Logging the IMAP proxy cache to dyndebug.\r\n");
        break;
    case IMAPCacheDump::NoSite:
        sPrint(console, "Unable to log the IMAP proxy cache: no global site found.\r\n");
        break;
    case IMAPCacheDump::Failed:
        sPrint(console, "Unable to log the IMAP proxy cache: exception occurred.\r\n");
        break;
    }
    return kQELError_NoErr;
}

} // namespace QELProxy
