#include "core/log/log_patterns.h"

#include <atomic>

namespace {

// Text before the conversion (start of text, or a character that is neither
// '%' nor a backslash), then the conversion.
constexpr char kBufferFormatSpecifier[] = "(^|[^%\\])(%(#)?b)";
constexpr char kFormatSpecifier[] =
    "(^|[^%\\])%[-+ 0#]*(\\*|[[:digit:]]*)?(\\.(\\*|[[:digit:]]*))?(h|l|ll|q|L)?"
    "([diouxXDOUeEfgGcspn])";

QELRegEx sBufferFormatSpecifierRegEx{};
QELRegEx sFormatSpecifierRegEx{};
std::atomic<const QELRegEx*> gBufferFormatSpecifierRegEx{nullptr};

} // namespace

QELError QELProxyCompileLogPatterns()
{
    QELProxyFreeLogPatterns(); // what an interrupted initialisation may have left
    QELError err = QELRegComp(&sBufferFormatSpecifierRegEx, kBufferFormatSpecifier,
                              kQELReg_Extended);
    if (err != kQELError_NoErr)
        return err;
    err = QELRegComp(&sFormatSpecifierRegEx, kFormatSpecifier, kQELReg_Extended);
    if (err != kQELError_NoErr) {
        QELRegFree(&sBufferFormatSpecifierRegEx);
        return err;
    }
    gBufferFormatSpecifierRegEx.store(&sBufferFormatSpecifierRegEx, std::memory_order_release);
    return kQELError_NoErr;
}

void QELProxyFreeLogPatterns()
{
    gBufferFormatSpecifierRegEx.store(nullptr, std::memory_order_release);
    QELRegFree(&sFormatSpecifierRegEx);
    QELRegFree(&sBufferFormatSpecifierRegEx);
}

const QELRegEx* QELProxyBufferFormatSpecifierRegEx()
{
    return gBufferFormatSpecifierRegEx.load(std::memory_order_acquire);
}
