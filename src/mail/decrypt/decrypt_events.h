// The handler of the crypto layer's events during a decode: sections,
// their outputs and results, the recipients' key set. Internal to decrypt/.
#pragma once

#include "mail/decrypt/decrypt_records.h"

// The caller's event procedure sees every event first; a non-zero answer
// is returned and nothing else is done for the event.
QELError sDecryptAndVerifyEventHandler(QELContext* context, QELEvent* event, QELMailDecryptData* data);
// The same as a crypto-layer handler; `userValue` is the QELMailDecryptData.
QELError sDecryptAndVerifyEventProc(QELContext* context, QELEvent* event, void* userValue);
