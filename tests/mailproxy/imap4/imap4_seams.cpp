// Definitions of the classic IMAP4 proxy's weak test hooks, driven by
// imap4_seams.h.
#include "mailproxy/imap4/imap4_seams.h"

#include "mailproxy/imap4/imap4_test_seams.h"
#include "mailproxy/pattern_text_seam.h"

namespace {

mailtest::PatternTextSeam sPatternText;

} // namespace

void imap4test::ReplacePatternText(u32 number, const char* text)
{
    sPatternText.Replace(number, text);
}

void imap4test::ResetSeams()
{
    sPatternText.Replace(0, nullptr);
}

extern "C" const char* QELProxyIMAP4TestPatternText(u32 number)
{
    return sPatternText.Text(number);
}
