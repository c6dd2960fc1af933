// Small operations on results that the decrypt and annotation steps share:
// marking a result as signed by a key that is not known, and the visitor
// that frees every result of a tree. Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailAnnotation;
struct QELMailPart;

// Drops the result's signature data and marks it signed by a key that is
// not known: signer "Unknown Key", issuer "Unknown". -12000 for null,
// -11999 when a text cannot be copied.
QELError QELMailSetAnnotationToUnknownKey(QELMailAnnotation* annotation);
// A walk's procedure (part_visitor.h) that frees the part's own results: a
// leaf's sections', a multipart's or an embedded message's. -12000 for a
// part of no known kind. The user value is ignored.
QELError QELMailClearAnnotationProc(QELMailPart* part, void* user);
