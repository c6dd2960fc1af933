// Deciding whether outgoing content is already secured before it is
// secured as a whole, and dropping the unsecured members of an alternative
// that also holds a secured one. Internal to encrypt/.
#pragma once

#include "QELtypes.h"

struct QELMailPart;

// `secured` tells whether the part counts as secured (`acceptSigned`: signed
// content counts); `deleted` is set when an alternative member was removed,
// so that the caller never sends the pruned message as it was. A
// multipart/alternative left with one member is replaced by it. -12000 for
// a part of unknown kind; errors end the walk with the flag reached so far.
QELError sEncryptPreProcessPart(QELMailPart* part, u8 acceptSigned, u8* secured, u8* deleted);
