// The messages the partitioned format is tested with, one builder for all
// of them, and their run through the pipeline with the committed test keys,
// so that the encrypting tests, the gpg tests and the receiving side's
// round trip work on the same shapes. Nothing encrypted is committed.
#pragma once

#include "mail/process_runner.h"

#include "QELsdk.h"

#include <string>

namespace partitionedshapes {

enum class ShapeKind {
    TextAndReport,              // Latin-1 text body and report.pdf
    AlternativeAndAttachments,  // alternative(UTF-8 text, HTML), notes, photo, a nameless PDF, a second HTML body
    Alternative,                // the alternative alone as the top part
    SingleAttachment,           // a nameless PDF as the only part
    AppleDouble,                // text and an appledouble of resource and data fork
    NonMIME,                    // no MIME headers at all
    ClearSignLines,             // lines a clear signature must escape or keep exact
    WinmailTextReport,          // a winmail.dat that is no TNEF, the Latin-1 text body and report.pdf
    TNEFTextReport,             // winmail.dat (an RTF body, scan.pdf, figures.csv), text body, report.pdf
};

inline constexpr ShapeKind kAllShapes[] = {
    ShapeKind::TextAndReport, ShapeKind::AlternativeAndAttachments, ShapeKind::Alternative,
    ShapeKind::SingleAttachment, ShapeKind::AppleDouble, ShapeKind::NonMIME, ShapeKind::ClearSignLines,
    ShapeKind::WinmailTextReport, ShapeKind::TNEFTextReport,
};

// Bodies as a reader gets them: in a multipart the line break before a
// delimiter belongs to the delimiter.
inline constexpr const char* kLatin1Text = "Caf\xe9 at noon.";
inline constexpr const char* kUTF8Text = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln.";
inline constexpr const char* kHTMLText = "<html><body><p>Caf&eacute; at noon.</p></body></html>";
inline constexpr const char* kClearSignText = "-dash first\r\nFrom here\r\ntrailing blanks  \r\nsp\xc3\xa4t";
// Binary content with NUL, CR, LF and high bytes.
extern const std::string kReportBytes;
// What the TNEF shape's winmail.dat holds.
extern const std::string kTNEFRTF;
extern const std::string kTNEFScan;
extern const std::string kTNEFSheet;

const char* ShapeName(ShapeKind kind);
std::string Shape(ShapeKind kind);

// The shape through the pipeline in format 'L': encrypted to alice when
// `encrypt`, signed by alice when `sign` (keys of tests/data/openpgp).
qeltest::PipelineOutcome SecureShape(QELContext* context, ShapeKind kind, QELKeySet* alice, QELKeyDBObj* aliceKey,
                                     bool encrypt, bool sign);

} // namespace partitionedshapes
