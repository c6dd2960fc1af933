// An explicit, steppable walk over the mail tree in document order (a part
// before its children), filtered by visit flags (part_visitor.h). The
// caller can rewind it and remove the part it stands on without losing its
// place. It stops 30 levels below its root (-11982) and does not enter
// embedded messages. Internal to the library.
#pragma once

#include "QELtypes.h"

#include <vector>

struct QELMailPart;

inline constexpr u32 kQELMailPartIterMaxDepth = 30;

struct QELMailPartIter {
    QELMailPart* root = nullptr;
    QELMailPart* current = nullptr;
    std::vector<u32> indexStack;  // per level below the root: the child index on the path
    u32 depth = 0;
    u32 capacity = 10;
    u32 maxDepth = kQELMailPartIterMaxDepth;
    u32 flags = 0;
    u8 childrenOnly = 0;
    u8 descend = 1;   // the current part's children may still be entered
    u8 reported = 0;  // the current part has been returned or tested
};

// -12000 without root or out pointer, -11999 without memory.
QELError QELMailNewPartIter(QELMailPart* root, u32 flags, QELMailPartIter** iter);
// The direct children of a multipart, in order (never the multipart).
QELError QELMailNewPartIterFromMultipart(QELMailPart* multipart, QELMailPartIter** iter);
// The next part that passes the flags; -11978 (and null) at the end.
QELError QELMailPartIterNext(QELMailPartIter* iter, QELMailPart** part);
QELError QELMailPartIterRewind(QELMailPartIter* iter);
// The current part's index in its parent; -1 at the root or without one.
i32 QELMailPartIterIndex(QELMailPartIter* iter);
// Detaches the current part (the caller owns it from then on, having got it
// from QELMailPartIterNext) and places the iterator so that the next step
// returns the part that followed it in walking order; its own descendants
// are skipped. -12000 at the root or without a current part.
QELError QELMailPartIterRemovePart(QELMailPartIter* iter);
void QELMailFreePartIter(QELMailPartIter* iter);
