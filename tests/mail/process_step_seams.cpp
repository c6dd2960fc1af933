#include "mail/process_step_seams.h"

#include <utility>

namespace qeltest {

namespace {

StepOverrides gOverrides;
QELMailProcessSteps gTable{};
bool gInstalled = false;

// Each trampoline forwards to the installed function.
QELError sSpoof(QELContext* c, QELMailMessage* m, QELKeyDBObj* k, u8* v)
{
    return gOverrides.alreadySpoofDetected(c, m, k, v);
}
QELError sDecrypt(QELContext* c, QELMailMessage* m, QELMailDecryptAndVerifyOptions* o, QELKeySet** s,
                  QELMailDecryptAndVerifyResult* r)
{
    return gOverrides.decryptAndVerify(c, m, o, s, r);
}
QELError sSummarize(QELContext* c, QELMailMessage* m, QELMailAnnotationSummary** s)
{
    return gOverrides.summarize(c, m, s);
}
void sClearSummaryParts(QELMailAnnotationSummary* s)
{
    gOverrides.clearSummaryParts(s);
}
void sFreeSummary(QELMailAnnotationSummary* s)
{
    gOverrides.freeSummary(s);
}
QELError sEncrypt(QELContext* c, QELMailMessage* m, const QELMailEncryptAndSignOptions* o,
                  QELMailEncryptAndSignResult* r)
{
    return gOverrides.encryptAndSign(c, m, o, r);
}
QELError sFromLine(QELContext* c, QELMailMessage* m, QELKeyDBObj* k, u8 smime)
{
    return gOverrides.setFromLineToKey(c, m, k, smime);
}
QELError sAnnotate(QELContext* c, QELMailMessage* m, u32 level)
{
    return gOverrides.annotate(c, m, level);
}
// A replacement footer step counts as having appended when it succeeds.
QELError sTrailer(QELContext* c, QELMailMessage* m, const u8* t, u32 tl, const u8* h, u32 hl, u8* appended)
{
    const QELError error = gOverrides.addTrailer(c, m, t, tl, h, hl);
    *appended = error == 0;
    return error;
}
QELError sEncode(QELContext* c, QELMailMessage* m, u8 allow8bit, u8 strict, u8 fixASCII)
{
    return gOverrides.encodeForInternet(c, m, allow8bit, strict, fixASCII);
}

template <class F, class T>
T sPick(const F& function, T trampoline)
{
    return function ? trampoline : nullptr;
}

} // namespace

ScopedProcessSteps::ScopedProcessSteps(StepOverrides overrides)
{
    gOverrides = std::move(overrides);
    gTable = QELMailProcessSteps{sPick(gOverrides.alreadySpoofDetected, &sSpoof),
                                 sPick(gOverrides.decryptAndVerify, &sDecrypt),
                                 sPick(gOverrides.summarize, &sSummarize),
                                 sPick(gOverrides.clearSummaryParts, &sClearSummaryParts),
                                 sPick(gOverrides.freeSummary, &sFreeSummary),
                                 sPick(gOverrides.encryptAndSign, &sEncrypt),
                                 sPick(gOverrides.setFromLineToKey, &sFromLine),
                                 sPick(gOverrides.annotate, &sAnnotate),
                                 sPick(gOverrides.addTrailer, &sTrailer),
                                 sPick(gOverrides.encodeForInternet, &sEncode)};
    gInstalled = true;
}

ScopedProcessSteps::~ScopedProcessSteps()
{
    gInstalled = false;
    gOverrides = StepOverrides{};
}

} // namespace qeltest

// The library's hook: replaces the steps while a scope is installed.
extern "C" const QELMailProcessSteps* QELMailTestProcessSteps(void)
{
    return qeltest::gInstalled ? &qeltest::gTable : nullptr;
}
