// The command loop's entry: reads one command from the side the host names,
// handles it and forwards it.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

// One command; 0 to go on, another code to end the connection.
QELError sHandleClientCommand(QELProxyContext* context);
