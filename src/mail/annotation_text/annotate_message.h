// Annotation text and placement: the status lines and blocks that tell the
// reader what was decrypted and verified, written into a message's bodies.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;

// Annotates the message's text bodies at `level` (low 3 bits: 0 none; 1
// other bodies of the same type, and attachments and embedded messages when
// results differ; 2 every item; 3 only items with a problem; bit 3: UTF-8)
// and then clears every result in the tree. Leaves below a multipart/signed
// are left as they are. A UU-encoded message is left alone (0).
QELError QELMailAnnotateMessage(QELContext* context, QELMailMessage* message, u32 level);

// Defuses forged annotation lines in every text leaf that is not an
// attachment, inside embedded messages and below multipart/signed too:
// before this system annotates a message, no line of a sender may stand
// beside ours. *scrubbed (optional) tells whether anything was replaced.
QELError QELMailScrubBeforeAnnotating(QELContext* context, QELMailMessage* message, u8* scrubbed);
