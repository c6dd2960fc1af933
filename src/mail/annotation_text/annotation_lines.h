// The annotation lines: the status line, the item lines and the signer's
// details that tell the reader what was decrypted and verified, built from
// a part's result and the message's annotation summary. Internal to the
// library.
#pragma once

#include "QELproxy.h"
#include "QELtypes.h"

#include <string>
#include <string_view>

struct QELMailAnnotation;
struct QELMailPart;

// Annotation level: the mode in the low 3 bits, and the UTF-8 switch.
inline constexpr u32 kQELMailAnnotationModeMask = 7;
inline constexpr u32 kQELMailAnnotationUTF8 = 8;

// Kinds of annotation text.
enum QELMailAnnotationSectionKind : u32 {
    kQELMailAnnotationStatusLine = 1,
    kQELMailAnnotationAttachmentLine = 2,
    kQELMailAnnotationBodyLine = 3,
    kQELMailAnnotationMessageLine = 4,
    kQELMailAnnotationSignerDetails = 5,
};

// What QELMailMakeAnnotation builds.
enum QELMailAnnoPartDisposition : u32 {
    kQELMailAnnoHeadOnly = 0,
    kQELMailAnnoFootOnly = 1,
    kQELMailAnnoFull = 3,
};

// `value` with every control character (C0, DEL, C1, U+2028, U+2029) as a
// space and every byte that is not part of valid UTF-8 as '?': a name a
// sender chose can then neither break a line nor forge one of ours.
std::string QELMailAnnotationSafeText(std::string_view value);

// Appends the text of `kind` for the result to `out`; nothing when there is
// no result, for an unprotected result with no summary or a single group,
// and in mode 3 when the summary has no imperfect entry. `name` is the
// item of kinds 2 to 4.
QELError QELMailMakeAnnotationText(const QELMailAnnotation* annotation, const QELMailAnnotationSummary* summary,
                                   u32 kind, const char* name, u32 level, std::string& out);

// Builds head and foot of `part` with result `annotation` (may be none).
// The full annotation needs part, summary and a non-zero level (-12000);
// any error leaves head and foot empty.
QELError QELMailMakeAnnotation(QELMailPart* part, const QELMailAnnotation* annotation,
                               const QELMailAnnotationSummary* summary, u32 disposition, u32 level,
                               std::string& head, std::string& foot);
