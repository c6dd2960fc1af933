// Keeping decrypted text out of markup that someone other than its author
// shaped: a reader that renders such markup would send the plaintext away
// in a URL the markup opened. Markup is relabelled text/plain, never
// deleted: its bytes, other headers and results stay. Internal to decrypt/.
#pragma once

#include "mail/decrypt/decrypt_records.h"

struct QELMailMessage;
struct QELMailPart;

// text/html, application/xhtml+xml or image/svg+xml: what readers render as
// markup that can load a URL. Only leaves count.
bool sIsMarkupLeaf(const QELMailPart* part);
// Only space, tab, CR and LF (or nothing) once the transfer encoding is
// undone; a section that cannot be decoded is not blank.
bool sIsLeafSectionBlank(QELMailPart* leaf, u32 index);
// The section's own result, else the first own result of the multiparts
// and embedded-message parts above it; none when there is none.
const QELMailAnnotation* sEffectiveSectionResult(const QELMailPart* leaf, u32 index);

// A leaf just filled with decoded sections: a markup leaf with more than
// one non-blank section is relabelled, so decrypted bytes never share one
// markup document with other bytes.
QELError sIsolateFilledLeaf(QELMailDecryptAndVerifyContext* context, QELMailPart* leaf);
// After the walk of a run that decrypted something: when any text leaf of
// the tree (embedded messages included) has a decrypted section, every
// markup leaf with a non-blank section that was not decrypted is relabelled.
QELError sIsolateDecryptedContent(QELMailDecryptAndVerifyContext* context, QELMailMessage* message);
