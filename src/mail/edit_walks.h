// Interim walks and annotation steps for the tree edits, the re-encoder and
// the charset conversions: a recursive walk with a depth budget and the
// visit filter, the MIME test of a part, and clearing, setting and testing a
// part's annotations. They give way to the part walker and the annotation
// records once those are in the library. Internal.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailPart;
struct QELMailAnnotation;

using QELMailEditPartProc = QELError (*)(QELMailPart* part, void* user);

// Calls `proc` on the part, then walks a multipart's children in order with
// depth - 1; embedded messages are not entered. A procedure may detach the
// part it is given: its next sibling is not skipped. Depth below 0: -11982.
QELError QELMailEditIteratePartsInt(QELMailPart* part, QELMailEditPartProc proc, void* user, i32 depth);

// The walk above, calling `proc` only for parts that pass the visit flags:
// 1 skips attachments, 2 leaves that are not attachments, 4 embedded
// messages, 8 multiparts, 16 parts that are not a main text body.
QELError QELMailEditVisitPartsInt(QELMailPart* part, u32 flags, QELMailEditPartProc proc, void* user,
                                  i32 depth);

// A part with headers that is not a leaf, or a leaf with a "Content-" header.
bool QELMailEditIsPartMIMEInt(QELMailPart* part);

// Frees the part's own annotations (every section's, for a leaf); with
// `recursive` those of everything below it first.
void QELMailEditClearPartAnnotationsInt(QELMailPart* part, u8 recursive);
// Clears the part's own annotations and gives it a clone of `annotation`
// (every section of a leaf). -12000 without part or for an unknown kind,
// -11999 when a clone fails (a missing annotation counts as failing).
QELError QELMailEditSetPartAnnotationInt(QELMailPart* part, const QELMailAnnotation* annotation);
// True when the part carries an annotation of its own (a leaf: any section).
bool QELMailEditIsPartAnnotatedInt(const QELMailPart* part);
