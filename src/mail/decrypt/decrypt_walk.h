// The walk of a decrypt-and-verify run over the mail tree, and the steps
// per kind of part. Each step takes the run, a reference to the part (a
// step that replaces the part updates it) and a changed byte it sets when
// the subtree was rewritten. Internal to decrypt/.
#pragma once

#include "mail/decrypt/decrypt_records.h"

struct QELMailPart;

// Parts nest at most this deep in the tree; the walk stops there too.
inline constexpr u32 kQELMailDecryptMaxWalkDepth = 100;

// The walk's entry for one part: dispatch by kind, then the doomed marks of
// a rewritten branch are cleared.
QELError sDecryptAndVerifyPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed);
// multipart/alternative and every other multipart.
QELError sDecryptAndVerifyMultipartPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part,
                                        u8* changed);
// message/rfc822: the embedded message's own tree.
QELError sDecryptAndVerifyEmbeddedMessagePart(QELMailDecryptAndVerifyContext* context, QELMailPart** part,
                                              u8* changed);
// Inline armor and clear-signed text in a body that is not HTML.
QELError sDecryptAndVerifyTextPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed);

// A leaf with sections but no result of its own or above it gets an empty
// one on its first section, so that it reads as received unprotected.
QELError sGiveUnannotatedLeafEmptyResult(QELMailPart* part);

// A part kind keeps going past its own failure: the part stays as received
// and the first such code is kept for the end of the run. Out of memory
// ends the run (returned); anything else gives 0.
QELError sDeferPartError(QELMailDecryptAndVerifyContext* context, QELError error, const char* label);
