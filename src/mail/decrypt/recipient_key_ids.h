// The key IDs a message's encrypted content is addressed to, found by a
// decrypt run on a copy of the message with no keys. Internal to the
// library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;

// Every ID that any encrypted content is addressed to, each once, in the
// order first met. The list (standard allocator) may be null with count 0.
// -12000 without context, message, list or count pointer.
QELError QELMailGetEncryptedRecipientKeyIDs(QELContext* context, QELMailMessage* message, QELKeyID** ids,
                                            u32* count);
// Only the IDs that every encrypted section is addressed to; none for a
// message whose content is not all encrypted or is S/MIME.
QELError QELMailGetFullyEncryptedRecipientKeyIDs(QELContext* context, QELMailMessage* message, QELKeyID** ids,
                                                 u32* count);
// Null is ignored.
void QELMailFreeEncryptedRecipientKeyIDs(QELKeyID* ids);
