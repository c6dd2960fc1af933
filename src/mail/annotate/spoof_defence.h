// Spoof defence: the message-integrity header ("X-QEL-Tesserand-MIC") that
// marks a message this system already processed, and the neutralising of
// forged annotation lines in content from outside.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;

// Whether the message's integrity header verifies with `key`. -12000 when
// context, message or `verified` is missing. Sets *verified to 0 first;
// with no key or no such header returns 0 at once.
QELError QELMailAlreadySpoofDetected(QELContext* context, QELMailMessage* message, QELKeyDBObj* key,
                                     u8* verified);
