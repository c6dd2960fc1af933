// The bounds on what one message may make the mail library build, in one
// place: how deep parts nest (the views and the tree) and how many parts and
// header fields the tree makes for one message. Real mail stays far below
// them (a message of 10 000 attachments builds); a message beyond one is
// refused whole.
#pragma once

#include "QELtypes.h"

// Levels of parts: the top part is level 1, a child one level below its
// multipart, the top part of an embedded message one level below its
// embedded-message part. Nothing is made below level 100 (-12563).
inline constexpr u32 kQELMailNestingLimit = 100;

// Parts of one message as the tree builds it, the parts of embedded messages
// and the empty children it skips included (-11998 beyond).
inline constexpr u32 kQELMailMaxParts = 20000;

// Header fields of one header block (-11998 beyond), and header fields
// with their parameters of one message over all its header blocks
// (-11998 beyond).
inline constexpr u32 kQELMailMaxBlockFields = 10000;
inline constexpr u32 kQELMailMaxMessageFields = 100000;
