// Placing annotation text and footers in text bodies: the gap after a body,
// text/enriched escaping, HTML blocks around a body, and the rules that keep
// a part's transfer encoding true to its bytes and signed content intact.
// Shared by the annotation and footer steps. Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

#include <string>
#include <string_view>

struct QELMailPart;

// True when a multipart/signed encloses the part (through embedded
// messages too): its bytes are what that signature covers.
bool QELMailIsPartBelowMultipartSigned(const QELMailPart* part);

// Turns every section of a quoted-printable or base64 leaf into its
// transfer-decoded bytes and labels the part "8BIT", so that rewritten
// sections and the header agree; sections and results are kept. Other
// encodings are left alone. All-or-nothing.
QELError QELMailDecodeLeafSectionsInPlace(QELContext* context, QELMailPart* part);
// The same for any encoding, then "8BIT": for a part whose sections this
// step rewrote.
QELError QELMailMarkLeafRewritten(QELContext* context, QELMailPart* part);

// Appends the gap a footer needs after the body of section `index`: one
// that keeps a format=flowed body's last line from joining the footer, and
// a blank line otherwise (doubled line breaks for text/enriched).
QELError QELMailEnsureGapAfterBody(QELMailPart* part, u32 index, u8 enriched);

// '<' as "<<" and CR as CR LF CR, so the text reads the same as enriched
// text; unchanged when neither occurs.
void QELMailEscapeTextEnriched(std::string& text);

// UTF-8 text as HTML for a part in `charset`: escaped, then converted into
// the charset, or with non-ASCII as character references when there is no
// charset, the charset is not a conversion target or the conversion fails.
QELError QELMailHTMLifyText(std::string_view text, u8 escapeNonASCII, const char* charset, std::string& html);

// The head block (bad: red; good: blue) around escaped HTML text; the foot
// block likewise. Empty text gives no block.
std::string QELMailHTMLHeadBlock(std::string_view html, bool bad);
std::string QELMailHTMLFootBlock(std::string_view html, bool bad);

// Rewrites section `index` of an HTML leaf as: before the body content, the
// head block, the body border opener (with `border`), the content, the
// border closer, the foot block and after the content. -12000 for an index
// out of range.
QELError QELMailApplyHeaderFooterToHTMLSection(QELMailPart* part, u8 bad, u32 index, std::string_view head,
                                               std::string_view foot, u8 border, const char* charset);
