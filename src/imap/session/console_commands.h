// The IMAP4b proxy's debug-console commands: "newimap" and "oldimap" choose
// the proxy that new port-143 connections get, "logimapcache" dumps the
// cache into the journal.
#pragma once

#include "QELdyndebug.h"

namespace QELProxy {

// Installs the three commands while the journal library is loaded.
void InstallIMAPConsoleCommands();

// The handlers, as the console calls them.
QELError QELDBG_Console_NewIMAP(QELDBG_Console* console, void* user, const char* command,
                                u32 argumentCount, const QELDBG_Argument* arguments);
QELError QELDBG_Console_LogIMAPCache(QELDBG_Console* console, void* user, const char* command,
                                     u32 argumentCount, const QELDBG_Argument* arguments);

} // namespace QELProxy
