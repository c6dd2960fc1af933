// Unpacking a winmail.dat part into a multipart/mixed of its attachments
// and RTF bodies, and putting that multipart in the winmail.dat part's place
// once its parts are secured. Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

#include <span>

struct QELMailPart;

// Reads the decoded body of `part` as TNEF data. *multipart stays null when
// the body is shorter than 6 bytes or lacks the signature (not TNEF: the
// caller treats the part as any other attachment). Otherwise it is a new
// multipart/mixed, attached to the part's message but not to its tree, with
// one part per item of the stream in order (possibly none); the caller owns
// it. Parts are made only after the whole stream was read: corrupt data
// (-11976) or a failure leaves nothing behind and the part unchanged.
QELError QELMailExtractTNEFPart(QELContext* context, QELMailPart* part, QELMailPart** multipart);

// Appends one extracted attachment: an application/octet-stream attachment
// part with binary transfer encoding, a copy of `data`, and `name` (NUL
// terminated) as its file name, converted to UTF-8 when it is not UTF-8.
QELError QELMailAppendTNEFAttachmentToMultipart(QELContext* context, QELMailPart* multipart, const char* name,
                                                std::span<const u8> data);

// Puts the extracted (and secured) `multipart` in the place of the
// winmail.dat part *part, which is freed: as its only child when it has
// one, spliced into a multipart/mixed parent (then *part names the first
// spliced part), else as it is. Without children the multipart is freed and
// the winmail.dat part doomed instead. Either way the message changed and
// `changed` is set. On failure the tree is as it was and the multipart freed.
QELError QELMailPlaceTNEFExtraction(QELMailPart** part, QELMailPart* multipart, u8* changed);
