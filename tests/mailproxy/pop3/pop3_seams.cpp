// Definitions of the POP3 proxy's weak test hooks, driven by pop3_seams.h.
#include "mailproxy/pop3/pop3_seams.h"

#include <atomic>

#include "mailproxy/pop3/pop3_test_seams.h"

namespace {

std::atomic<u32> sNumber{0};
std::atomic<const char*> sText{nullptr};

} // namespace

void pop3test::ReplacePatternText(u32 number, const char* text)
{
    sText = text;
    sNumber = text == nullptr ? 0 : number;
}

extern "C" const char* QELProxyPOP3TestPatternText(u32 number)
{
    return number != 0 && number == sNumber.load() ? sText.load() : nullptr;
}
