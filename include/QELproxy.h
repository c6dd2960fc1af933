/* Public interface of libQELproxy: the functions a host calls and the event
 * records it answers. Everything here is plain C with a fixed layout. */
#ifndef QEL_PROXY_H
#define QEL_PROXY_H

#include "QELtypes.h"
#include "QELerrors.h"

#endif
