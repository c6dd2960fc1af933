// The message as received, kept as an extra part of the decrypted message
// when the "preserve-encoded" switch is on. Internal to decrypt/.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;
struct QELMailPart;

// A detached message/rfc822 part "Original Message" over the message as it
// is now, or none while the switch is off.
QELError sNewPreservedOriginalPart(QELContext* context, QELMailMessage* message, QELMailPart** part);
// Appends the part to a multipart/mixed top part, or puts the top part and
// it into a new multipart/mixed. On success the message owns the part.
QELError sAttachPreservedOriginalPart(QELContext* context, QELMailMessage* message, QELMailPart* part);
