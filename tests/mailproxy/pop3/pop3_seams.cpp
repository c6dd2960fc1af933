// Definitions of the POP3 proxy's weak test hooks, driven by pop3_seams.h.
#include "mailproxy/pop3/pop3_seams.h"

#include "mailproxy/pattern_text_seam.h"
#include "mailproxy/pop3/pop3_test_seams.h"

namespace {

mailtest::PatternTextSeam sPatternText;

} // namespace

void pop3test::ReplacePatternText(u32 number, const char* text)
{
    sPatternText.Replace(number, text);
}

extern "C" const char* QELProxyPOP3TestPatternText(u32 number)
{
    return sPatternText.Text(number);
}
