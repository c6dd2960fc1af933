// Captured logins: the secure copies a QELProxyIMAP4AuthenticationData
// holds. The exported Set, Free and SASL functions are in QELproxy.h; these
// two serve the protocols that keep their own login commands in the record.
#pragma once

#include "QELproxy.h"

// Copies `length` bytes into a new block of the crypto layer's secure memory
// followed by a NUL (an empty copy is a single NUL). -11999 when memory is
// short, with *copy null and *copyLength 0.
QELError QELProxyMailAuthCopy(const u8* bytes, u32 length, u8** copy, u32* copyLength);

// Wipes and frees a copy made above (null does nothing) and empties the
// fields.
void QELProxyMailAuthFree(u8** copy, u32* copyLength);

// The user a login names in the authentication event: for PLAIN the
// authorization identity when the client gave one, else the first field of
// the mechanism's data. Points into `data`.
void QELProxyMailAuthReportedUser(const QELProxyIMAP4AuthenticationData& data, u8 mechanism,
                                  const u8** user, u32* length);

// The key under which a login's decrypted mail is cached: the identity the
// server checked. PLAIN's authorization identity is the client's own
// choice, so it only follows the authentication identity (after one NUL,
// which neither may hold) when it names someone else; delegated logins to
// different mailboxes stay apart. Other mechanisms: the reported user. The
// key is `first`, then, when `second` is set, a NUL and `second`; both point
// into `data` (`second` null and 0 when absent).
void QELProxyMailAuthCacheKeyParts(const QELProxyIMAP4AuthenticationData& data, u8 mechanism,
                                   const u8** first, u32* firstLength, const u8** second,
                                   u32* secondLength);
