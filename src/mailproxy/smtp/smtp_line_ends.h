// Line ends of a message on its way to the server: every bare CR and bare LF
// becomes CR LF, so that a server which also takes bare LF as a line end can
// never see an end of data inside the message, and dot-stuffing sees every
// line start.
#pragma once

#include "QELproxy.h"

// Rewrites the vector's bytes as one owned segment when a CR not followed by
// LF or an LF not preceded by CR occurs (across segment borders); a vector
// without one is left exactly as it is. -11999 without memory (the vector
// is then unchanged), -12000 for a null vector.
QELError QELProxySMTPNormaliseLineEnds(QELIOVec* vector);
