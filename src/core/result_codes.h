// Result-code helpers shared by every layer of the proxy library.
#pragma once

#include "QELerrors.h"

// True for the codes that end a mail session quietly instead of being
// answered to the client.
constexpr bool IsQELNetworkError(QELError code) noexcept
{
    return code == kQELError_NotConnected || code == kQELError_WriteFailed ||
           code == kQELError_ReadFailed ||
           (code >= kQELError_NetworkFirst && code <= kQELError_NetworkLast) ||
           code == kQELError_Network1 || code == kQELError_Network2;
}
