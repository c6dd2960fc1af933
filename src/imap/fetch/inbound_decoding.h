// An encrypted message that the proxy's own FETCH downloaded: offered to
// the host, processed through the mail layer's hand-off, and cached
// decrypted, or left as it came for a reason that says whether the verdict
// is recorded.
#pragma once

#include "QELproxy.h"

struct QELMIMEMessage;

namespace QELProxy {

class IMAPProxy;
struct FetchResponseItems;

// Runs the inbound pipeline over `message` (a view over the section data).
// On return the items hold the cache entry made for the decrypted message,
// or the processed output in the decoded buffer when it could not or must
// not be cached. Host refusals have been sent to the client as "* NO"
// lines. Throws the event's error when the process-message event failed.
void DecodeInboundMessage(IMAPProxy& session, u32 seq, QELMIMEMessage* message,
                          FetchResponseItems& items);

} // namespace QELProxy
