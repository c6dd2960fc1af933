// Dot-stuffing an outgoing message held in an I/O vector: every line that
// begins with the stuffing byte gets one more in front, as SMTP's DATA and
// POP3's RETR need.
#pragma once

#include "QELproxy.h"

// Inserts `byte` in front of the vector's first byte when that is `byte`,
// and between the LF and the `byte` of every CR LF `byte` in the vector,
// found across segment borders. The inserted segments share one buffer
// holding the byte, owned by the first of them (and freed when none was
// inserted). Segments are split where needed; no byte of the message is
// copied. Linear in the vector's size. -12000 for a null vector, -11999
// without memory (the vector is then unchanged). An empty vector stays
// unchanged.
QELError QELProxyMailByteStuffIOVecLines(QELIOVec* vector, u8 byte);
