// Steps of the decrypt-and-verify walk for leaves that are files: binary or
// armored OpenPGP attachments and detached signature files. Same contract as
// the steps of decrypt_walk.h. Internal to decrypt/.
#pragma once

#include "mail/decrypt/decrypt_records.h"

struct QELMailPart;

// A text attachment, or a binary ".qel" / ".asc" file: decoded as attachment
// data and, when it held something secured, replaced by what it held.
QELError sDecryptAndVerifyAttachmentPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part,
                                         u8* changed);
// A binary ".sig" file: verifies the file it names beside it in the message.
QELError sVerifyDetachedSignatureFilePart(QELMailDecryptAndVerifyContext* context, QELMailPart** part,
                                          u8* changed);

// A leaf with sections and no result of its own or inherited gets an empty
// one on its first section: the annotations then list it as unprotected.
// -11999 when it cannot be made.
QELError sGiveLeafEmptyResult(QELMailPart* part);
