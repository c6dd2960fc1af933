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
