// The FETCH response seams as this test program defines them: each gives
// the code a test set (0, the default, lets the real work run). The
// processing seam gives its code once, then runs the real work again.
#pragma once

#include "QELproxy.h"

extern QELError gFetchReplyResult;
extern QELError gCacheMessageResult;
extern QELError gProcessMessageOnce;
