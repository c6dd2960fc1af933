// The client commands that name a mailbox the proxy keeps something of:
// SELECT and EXAMINE build and bind the mailbox shadow, RENAME and DELETE
// drop what the cache holds under the old name. Each relays its command
// under the client's tag and acts on the server's tagged reply; the
// mailbox handlers' form (Run throws a non-zero result).
#pragma once

#include "QELproxy.h"
#include "imap/session/imap_context.h"

namespace QELProxy {

QELError HandleSELECTCommand(QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength);
QELError HandleRENAMECommand(QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength);
QELError HandleDELETECommand(QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength);

} // namespace QELProxy
