// The key IDs an outgoing message was already encrypted to: the IDs that
// every encrypted block of the message names, so a host can tell which keys
// earlier recipients hold.
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// Runs one text decode over the message with its output discarded, no key
// database and no passphrase, and leaves in the transaction the IDs common
// to every recipients list met. The decode's own result does not matter.
void QELProxySMTPCollectKeyIDs(QELProxySMTPContext* smtp, const u8* message, u32 length);
