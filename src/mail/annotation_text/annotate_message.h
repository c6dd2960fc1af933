// Annotation text and placement: the status lines and blocks that tell the
// reader what was decrypted and verified, written into a message's bodies.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;

// Annotates the message's text bodies at `level` (low 3 bits: 0 none, 1
// and 2 all entries, 3 imperfect only; bit 3: UTF-8) and then clears every
// result in the tree. A UU-encoded message is left alone (0).
QELError QELMailAnnotateMessage(QELContext* context, QELMailMessage* message, u32 level);
