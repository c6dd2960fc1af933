// The classic IMAP proxy's BODY[section] call: its own name and argument
// forms over the wire-text builder both IMAP proxies share
// (mailproxy/imapwire/imap_wire.h). Used only inside the library.
#pragma once

#include "QELproxy.h"

struct QELMIMEPart;

// Appends " NIL" or " {n}" CRLF and the n bytes of one section of the
// message whose top part is `top`. `headerList` holds the field names of
// HEADER.FIELDS and HEADER.FIELDS.NOT, unquoted and separated by blanks, in
// any segmentation (null for the other kinds: a vector merges segments that
// touch in memory, so segments cannot mark the names).
// `sdk` is the context the view was made with; encapsulated messages are
// parsed with the context their part carries.
QELError QELProxyIMAPGetPartSectionByAddress(QELContext* sdk, QELIOVec* out, const char* address,
                                             u8 sectionType, const QELIOVec* headerList, u32 partialOffset,
                                             u32 partialSize, QELMIMEPart* top, u32 depth);
