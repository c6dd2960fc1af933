// Recursive walks over the mail tree with a callback: every part, or the
// parts that pass a set of visit flags. A walk takes a depth budget from
// its caller: a depth of d allows d + 1 levels below and including the
// starting part; beyond it the walk fails with -11982. Embedded messages
// are not entered. Internal to the library.
#pragma once

#include "QELtypes.h"

struct QELMailPart;

// Visit flags: a part that fails a test is skipped, its children are still
// walked.
enum QELMailVisitMailMIMEPartsFlags : u32 {
    kQELMailVisitSkipAttachments = 1,  // the part's attachment flag is set
    kQELMailVisitSkipLeaves = 2,       // a leaf that is not an attachment
    kQELMailVisitSkipEmbedded = 4,     // an embedded message
    kQELMailVisitSkipMultiparts = 8,
    kQELMailVisitMainTextOnly = 16,    // anything but a main text body
};

using QELMailPartProc = QELError (*)(QELMailPart* part, void* user);

// Calls `proc` on the part, then walks a multipart's children in order. A
// non-zero result of `proc` ends the walk and is returned. `proc` may remove
// the part it is given from its multipart: the next sibling is not skipped.
QELError QELMailIterateParts(QELMailPart* part, QELMailPartProc proc, void* user, i32 depth);
// The same, calling `proc` only for parts that pass `flags`.
QELError QELMailVisitParts(QELMailPart* part, u32 flags, QELMailPartProc proc, void* user, i32 depth);

// True when the part passes every test of `flags`.
bool sQELMailPartMatchesFlags(const QELMailPart* part, u32 flags);
// A main text body: a text/plain leaf, unless its parent is a
// multipart/alternative that also holds text/html; a text/html leaf inside
// a multipart/alternative; an embedded message. Attachments are not looked
// at.
bool QELMailIsMainTextBodyInt(const QELMailPart* part);
