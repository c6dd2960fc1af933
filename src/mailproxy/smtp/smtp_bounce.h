// The bounce event (0x211): a message the client was told was accepted did
// not reach all its recipients.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QELproxy.h"

// Raises the bounce through `handler` with `context` (none at startup);
// everything is lent for the call. Returns the handler's answer.
QELError QELProxySMTPRaiseBounce(QELProxyContext* context, QELProxyEventHandlerProc handler,
                                 void* user, std::string_view headers,
                                 const std::vector<std::string>& recipients, std::string_view reply,
                                 std::string_view subject);
