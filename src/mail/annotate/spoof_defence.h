// Spoof defence: the message-integrity header ("X-QEL-Tesserand-MIC", a
// detached signature over the message's top part) that marks a message this
// system already annotated, and the neutralising of forged annotation lines
// ("* QEL ...") and of the annotation blocks' colours in content from
// outside. Internal to the library.
//
// The MIC key signs content that an outside sender chose, in a header that
// travels with the message: it must be a dedicated key, generated locally
// for this purpose only, never used or published as anyone's identity key,
// and its secret part must be usable without a passphrase (the signing
// raises no passphrase event). The pipeline never adds a MIC on its own.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;
struct QELMailPart;

inline constexpr char kQELMailMICHeaderName[] = "X-QEL-Tesserand-MIC";

// Signs the top part (its full form, trimmed of white space at both ends)
// with `key` (see above) as a binary detached signature and sets it, Base64
// and folded, as the message's MIC header, replacing any. -12000 without
// context, message, top part or key; other errors are the crypto layer's or
// -11999. On failure the message is unchanged.
QELError QELMailAddSpoofDetectHeader(QELContext* context, QELMailMessage* message, QELKeyDBObj* key);
// Whether the message's MIC header is a detached signature by `key` over
// exactly this message's top part. -12000 without context, message or
// `verified`. *verified is 0 first; no key or no header: 0 at once. A header
// that holds anything but detached signatures (a signed, clear-signed or
// encrypted message) is never verified and nothing in it is decrypted.
// Errors of decoding are returned (and mean "not verified").
QELError QELMailAlreadySpoofDetected(QELContext* context, QELMailMessage* message, QELKeyDBObj* key,
                                     u8* verified);
// Scrubs every text leaf that is not an attachment, in multiparts and in
// embedded messages (attached or not; -12563 below the tree's nesting
// limit) and, with a key (see above), adds the MIC header, whose error is
// ignored. *scrubbed (optional) tells whether anything was replaced. A
// message without top part: 0.
QELError QELMailSpoofDetectMessage(QELContext* context, QELMailMessage* message, QELKeyDBObj* key,
                                   u8* scrubbed);
// Scrubs one part when it is text/plain, text/html, text/enriched, text/rtf
// or application/notes-richtext; others are left alone (0). Forged lines in
// a section are defused in a copy of its transfer-decoded bytes, the
// part's sections then travel decoded as "8bit". In HTML the lines are also
// looked for in the text as shown, and the colours around them neutralised
// (spoof_scrub_html.h). -12000 without part. Stops at the first error;
// sections already rewritten stay.
QELError QELMailSpoofDetectPart(QELContext* context, QELMailPart* part, u8* scrubbed);
