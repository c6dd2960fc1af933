// The kinds of processors a session's chain can hold.
#pragma once

#include <cstdio>
#include <memory>

#include "journal/session.h"

namespace journal {

std::unique_ptr<QELDBG_Processor> CallbackProcessor(QELDBG_ProcessorProc proc, void* user);
std::unique_ptr<QELDBG_Processor> EchoProcessor(const SessionRef& target);
std::unique_ptr<QELDBG_Processor> CopyFinishedProcessor(const SessionRef& target);
std::unique_ptr<QELDBG_Processor> OpTextProcessor(QELDBG_TextProc proc, void* user);
std::unique_ptr<QELDBG_Processor> CoallateTextProcessor(QELDBG_TextProc proc, void* user);
std::unique_ptr<QELDBG_Processor> ValueProcessor(const char* label, QELDBG_ProcessorProc proc,
                                                 void* user);
std::unique_ptr<QELDBG_Processor> StreamProcessor(FILE* stream);

} // namespace journal
