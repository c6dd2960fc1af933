// Definitions of the SMTP proxy's weak test hooks, driven by smtp_seams.h.
#include "mailproxy/smtp/smtp_seams.h"

#include <atomic>

#include "mailproxy/smtp/smtp_test_seams.h"

namespace {

std::atomic<u32> sNumber{0};
std::atomic<const char*> sText{nullptr};
std::atomic<u32> sHandler{0};
std::atomic<QELError> sHandlerResult{0};

} // namespace

void smtptest::ReplacePatternText(u32 number, const char* text)
{
    sText = text;
    sNumber = text == nullptr ? 0 : number;
}

extern "C" const char* QELProxySMTPTestPatternText(u32 number)
{
    return number != 0 && number == sNumber.load() ? sText.load() : nullptr;
}

void smtptest::FailHandler(u32 code, QELError result)
{
    sHandlerResult = result;
    sHandler = result == 0 ? 0 : code;
}

extern "C" QELError QELProxySMTPTestHandlerResult(u32 code)
{
    return code != 0 && code == sHandler.load() ? sHandlerResult.load() : 0;
}
