// Readers of the items of a server FETCH response, each at the server read
// cursor just after the item's name; each advances the cursor over the
// item's data and throws the proxy's exceptions (no match, -11974, for data
// that departs from the grammar).
#pragma once

#include <string>
#include <string_view>

#include "QELproxy.h"

namespace QELProxy {

class IMAPProxy;
struct FetchResponseItems;

// ENVELOPE, FLAGS and INTERNALDATE: the data's range, its blank included.
void HandleFetchResponseEnvelope(IMAPProxy& session, QELProxyMailMatch& range);
void HandleFetchResponseFlags(IMAPProxy& session, QELProxyMailMatch& range);
void HandleFetchResponseInternalDate(IMAPProxy& session, QELProxyMailMatch& range);
// UID into the shadow, which refuses one that contradicts the known UID.
void HandleFetchResponseUID(IMAPProxy& session, u32 seq);
// RFC822.SIZE into the shadow; the data of RFC822, RFC822.HEADER and
// RFC822.TEXT read over. An encrypted message's data is not forwarded.
void HandleFetchResponseRFC822(IMAPProxy& session, u32 seq, bool isSize, bool& forward);
// BODY or BODYSTRUCTURE into `range`. While the proxy's own FETCH looks
// for encrypted messages, the structure's verdict goes into the shadow.
void HandleFetchResponseBODY(IMAPProxy& session, u32 seq, bool internal, bool isStructure,
                             bool& forward, QELProxyMailMatch& range);

// The bytes of the section item's data, unquoted into `scratch` when the
// server sent a quoted string; empty without data.
std::string_view SectionData(IMAPProxy& session, const FetchResponseItems& items,
                             std::string& scratch);

// The message's status in the shadow (plain 0, encrypted 1, unknown 2)
// without asking the server; -1 when it cannot be read.
int MessageStatus(IMAPProxy& session, u32 seq);

// Whether the message's status forbids showing the server's data of it: not
// known plain, or the status could not be read.
bool NotKnownPlain(IMAPProxy& session, u32 seq);

} // namespace QELProxy
