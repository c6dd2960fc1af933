// Putting what a decode produced into the mail tree: the enclosing result
// merged into the sections' results, the leaf that replaces a decoded part
// (its saved headers restored) and the filling of that leaf, nested armor
// included. Internal to decrypt/.
#pragma once

#include "mail/decrypt/decrypt_records.h"

struct QELMailPart;

// Header names that the encrypting side saved before replacing a part.
inline constexpr char kQELMailSavedHeaderPrefix[] = "X-Content-QEL-Tesserand-Saved-";
inline constexpr u32 kQELMailSavedHeaderPrefixLength = 30;
// Nested decodes one replacement may run, shared by all its sections.
inline constexpr i32 kQELMailNestedDecodeBudget = 30;

// Completes each section's result from the part's own or an enclosing one.
QELError sMergeOuterAnnoWithInner(QELMailPart* part, QELMailDecryptData* data);
// Builds the replacement of `part` from the decode and puts it in the
// part's place; *newPart is the new part (the old one is detached and the
// caller's), or `part` itself when nothing was replaced, or none when the
// decoded entity was spliced into the parent.
QELError sReplaceMailMIMEPartDataWithDecryptData(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                                 QELMailDecryptData* data, QELMailPart** newPart);
// Puts the decoded sections into the leaf, opening nested armor while
// *budget lasts.
QELError sAddDecryptDataToMailMIMEPart(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                       QELMailDecryptData* data, u8 isAttachment, u8 restoredSaved,
                                       i32* budget);
// The common end of a leaf step: the enclosing result merged, the part
// replaced by its decode and the reference pointed at what took its place;
// changed when the part was replaced (the old one is then freed).
QELError sMergeAndReplaceDecodedPart(QELMailDecryptAndVerifyContext* context, QELMailPart** reference,
                                     QELMailDecryptData* data, u8* changed);
