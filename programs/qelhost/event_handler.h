// qelhost's event handler: the `user` value of every context it makes is
// the Connection the context runs for.
#pragma once

#include "QELproxy.h"

namespace qelhost {

QELError HandleProxyEvent(QELProxyEvent* event, void* user);

} // namespace qelhost
