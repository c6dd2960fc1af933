// Making a message's From line agree with the key that signs it, so that
// a reader's sender check finds the signer's address there.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;

// Leaves the message alone when the first mailbox of "From" is exactly an
// address of `key` (the strict sender match of address_match.h). Otherwise,
// when the first mailbox of "Sender" is, "From" takes the Sender value;
// else "From" becomes "<address>" with the key's first address, unless that
// address holds a byte above 127 or the key has none (then nothing
// changes). A changed From drops the message's written form. -12000
// without message or key (or without context once From must change);
// failures of the match and of setting the header are returned.
QELError QELMailSetMessageFromLineToKey(QELContext* context, QELMailMessage* message, QELKeyDBObj* key,
                                        u8 smime);
