// Annotation records on parts of the mail tree: each leaf section carries
// its own, multiparts and embedded-message parts one for the whole part.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailPart;
struct QELMailAnnotation;

// Replaces the part's own annotations by clones of `annotation` (every
// section of a leaf gets one). -12000 without part or for a part of no
// known kind; -11999 when a clone fails or `annotation` is missing, with
// the part then left without annotations. A leaf without sections succeeds
// with nothing set.
QELError QELMailSetPartAnnotation(QELContext* context, QELMailPart* part,
                                  const QELMailAnnotation* annotation);
// Frees the part's own annotations; with `recursive` first those of every
// part below it (the children of a multipart, the top part of an embedded
// message).
void QELMailClearPartAnnotations(QELMailPart* part, u8 recursive);
// 1 for a leaf with an annotated section, or a multipart or embedded
// message with an annotation of its own.
u32 QELMailIsPartAnnotated(QELMailPart* part);
QELMailAnnotation* QELMailPeekPartMultipartAnnotationData(QELMailPart* part);
QELMailAnnotation* QELMailPeekEmbeddedMessagePartAnnotation(QELMailPart* part);
// The result that reads for the part: a leaf's first section that has one,
// a multipart's or an embedded message's own; with none and `inherit` set,
// the inherited one (below). Null for a null part.
QELMailAnnotation* QELMailPeekPartAnnotation(QELMailPart* part, u8 inherit);
// The result of the nearest ancestor multipart that has one, climbing while
// the parents are multiparts: the top part of an embedded message stops at
// its embedded-message part. Null for none.
QELMailAnnotation* QELMailPeekInheritedPartAnnotation(QELMailPart* part);
