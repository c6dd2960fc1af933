/* The client framework's calls that the desktop programs use: finding the
 * running processes of a program by name. Plain C. */
#ifndef QEL_CLIENT_H
#define QEL_CLIENT_H

#include "QELerrors.h"
#include "QELtypes.h"

#include <sys/types.h>

QEL_BEGIN_DECLS

/* The running processes (zombies excluded) whose kernel command name or
 * program file name equals `name` exactly. `*count` receives how many there
 * are, `pids` the first `capacity` of them (it may be NULL when `capacity`
 * is 0). 0 on success, also when none runs; -12000 for a NULL name or count,
 * or NULL pids with a capacity; -11999 when memory runs out. */
QELError QELclFindProcessIDs(const char* name, pid_t* pids, u32 capacity, u32* count);

QEL_END_DECLS

#endif
