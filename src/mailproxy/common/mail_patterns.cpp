// The eight line patterns of the mail layer. The texts hold the bytes CR, LF,
// TAB and 0x7F themselves; each is compiled with its explicit length under
// the regex wrapper's "C" locale, so "[!-\x7F]" and [[:alpha:]] mean the same
// whatever locale the host set.
#include "mailproxy/common/mail_patterns.h"

#include <string_view>

#include "mailproxy/common/test_seams.h"

QELRegEx gQELProxyMailLineRegEx;
QELRegEx gQELProxyMailFWSRegEx;
QELRegEx gQELProxyMailBase64LineRegEx;
QELRegEx gQELProxyMailBase64StringRegEx;
QELRegEx gQELProxyMailEndOfLineRegEx;
QELRegEx gQELProxyMailAUTHBase64LineRegEx;
QELRegEx gQELProxyMailAUTHBase64StringRegEx;

namespace {

QELRegEx sSASLParameterRegEx;

using namespace std::string_view_literals;

// A Base64 string: one padded group, or whole quads optionally followed by
// one padded group.
#define QEL_B64_CHAR "[[:alpha:][:digit:]+/]"
#define QEL_B64_PADDED "((" QEL_B64_CHAR "{2}==)|(" QEL_B64_CHAR "{3}=))"
#define QEL_B64_STRING "(" QEL_B64_PADDED "|((" QEL_B64_CHAR "{4})+(" QEL_B64_PADDED ")?))"

struct Pattern {
    QELRegEx* regex;
    std::string_view text;
    u32 flags;
};

constexpr u32 kPlain = kQELReg_Extended | kQELReg_PEnd;
constexpr u32 kCaseless = kPlain | kQELReg_ICase;

// In compile order.
const Pattern kPatterns[kQELProxyMailPatternCount] = {
    {&gQELProxyMailLineRegEx, "^((\r[^\n])|([^\r]\n)|[^\r\n])*(\r|\n)?\r\n"sv, kPlain},
    {&gQELProxyMailFWSRegEx, "^((([ \t]*\r\n)?[ \t]+)+)"sv, kPlain},
    {&gQELProxyMailBase64LineRegEx, "^((" QEL_B64_STRING ")?)\r\n"sv, kPlain},
    {&gQELProxyMailBase64StringRegEx, "^(" QEL_B64_STRING ")"sv, kPlain},
    {&gQELProxyMailEndOfLineRegEx, "^\r\n"sv, kPlain},
    {&sSASLParameterRegEx, "^[ =]([!-\x7F][!-\x7F]*)"sv, kPlain},
    {&gQELProxyMailAUTHBase64LineRegEx, "^((\\*)|((" QEL_B64_STRING ")?))\r\n"sv, kCaseless},
    {&gQELProxyMailAUTHBase64StringRegEx, "^((\\*)|((" QEL_B64_STRING ")?))"sv, kCaseless},
};

#undef QEL_B64_STRING
#undef QEL_B64_PADDED
#undef QEL_B64_CHAR

QELError sCompile(u32 index)
{
    const Pattern& pattern = kPatterns[index];
    if (QELProxyMailTestPatternResult) {
        const QELError injected = QELProxyMailTestPatternResult(index);
        if (injected != kQELError_NoErr)
            return injected;
    }
    QELRegFree(pattern.regex);
    *pattern.regex = QELRegEx{};
    pattern.regex->endp = pattern.text.data() + pattern.text.size();
    return QELRegComp(pattern.regex, pattern.text.data(), pattern.flags);
}

} // namespace

const QELRegEx* QELProxyMailSASLParameterRegEx()
{
    return &sSASLParameterRegEx;
}

QELError QELProxyMailCompilePatterns()
{
    for (u32 index = 0; index < kQELProxyMailPatternCount; ++index) {
        const QELError err = sCompile(index);
        if (err != kQELError_NoErr)
            return err;
    }
    return kQELError_NoErr;
}

void QELProxyMailFreePatterns()
{
    for (const Pattern& pattern : kPatterns)
        QELRegFree(pattern.regex);
}
