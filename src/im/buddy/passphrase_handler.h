// The SDK event handler given to every IMSP decode: it asks the host for the
// passphrase of the user's own key (host event 0x204).
#pragma once

#include "QELsdk.h"

// userValue is the proxy context whose IM part holds the own key database.
// Handles only passphrase events (6); every other event gives 0. Raises
// 0x204 with the first key of the own key database; a non-zero answer is
// returned; with answer 0 and a passphrase, adds it to the running job. The
// host's passphrase block is freed on every path.
QELError sEventHandler(QELContext* sdkContext, QELEvent* event, void* userValue);
