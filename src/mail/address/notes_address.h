// Comparing mail addresses, including hierarchical Notes-style names
// ("CN=Name/OU=Unit/O=Org", written short as "Name/Unit/Org"), which some
// keys carry in place of an Internet address.
#pragma once

#include "QELtypes.h"

// True when `a` and `b` name the same mailbox by the Notes rules, ignoring
// case: equal texts; or equal domains (the text after the first '@' from
// its first letter or digit on) and equal local parts (after a leading
// "CN=", through the last letter or digit before the '@'), a hierarchical
// name compared in its short form against a plain one. A name without a
// domain matches one with a domain only when `domainOptional` is set.
u8 sSameNotesAddress(const char* a, const char* b, u8 domainOptional);

// True for a hierarchical name: a leading "CN=" or a '/' before the '@'.
bool QELMailIsHierarchicalNameInt(const char* address);

// 1 when the two addresses are equal ignoring case, or when one of them is
// a hierarchical name and both name the same mailbox by the Notes rules
// with domains required on both sides. Two plain Internet addresses are
// the same only when equal ignoring case: the looser local-part and domain
// trimming of the Notes rules would let "alice-@example.com" pass for
// "alice@example.com".
u32 QELMailCompareEmails(const char* a, const char* b);
