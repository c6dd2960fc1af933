// Mapping of OS error numbers (errno values) to result codes, by symbolic
// name so that the mapping holds whatever numbers the platform uses.
#pragma once

#include "QELtypes.h"

// 0 for 0; every other error is logged at debug level and mapped; an error
// without a mapping gives -11980.
QELError _QELProxyOSToQELError(int osError);
