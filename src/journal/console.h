// The text console: a conversation over two handlers that reads command
// lines, runs the built-in and installed commands and prints their output.
#pragma once

#include "QELdyndebug.h"

namespace journal {

QELError RunConsole(QELDBG_ConsoleReadProc readProc, QELDBG_ConsoleWriteProc writeProc,
                    void* user);
QELError PrintToConsole(QELDBG_Console* console, const char* text, u32 length);
QELError ReadFromConsole(QELDBG_Console* console, u8* buffer, u32 size, u32* count);

QELError InstallCommand(const char* name, const char* argumentDescription, const char* help,
                        void* user, QELDBG_CommandProc handler);
// Forgets every installed command (the library's last cleanup).
void ForgetCommands();

} // namespace journal
