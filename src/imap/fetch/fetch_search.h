// The server's own SEARCH asked which messages of unknown kind are
// encrypted or signed, before an expensive FETCH is answered.
#pragma once

#include <string>

#include "QELproxy.h"
#include "imap/grammar/imap_kinds.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

class IDSetTree;

enum QELProxyNewIMAP4SearchStrategy : u32 { kSearchHeaders = 0, kSearchBodies = 1 };

// The criteria of one pass, header-query and search-encoded applied.
std::string SearchCriteria(QELProxyNewIMAP4SearchStrategy strategy);

// Sends `command` under a fresh proxy tag and reads up to its tagged
// reply; the reply never reaches the client. A failure of the reader is
// returned as its code (a network failure is thrown: the session is over).
// `reply` receives the server's text after the tag.
QELError SendProxyCommand(IMAPProxy& session, const std::string& command, EResponseType& kind,
                          std::string* reply, IMAPProxy::ConsumeBufferOption consume);

// One pass over `search` (n members): members the server finds join `hits`
// and are marked encoded; every message asked about gets the pass's checked
// mark. A refused search makes the whole set hits, sets `searchFailed` and
// leaves `kind` OK. With `allowNeighbours`, a few messages around the set
// that are not checked yet are asked about too.
QELError SearchForEncodedMessages(IMAPProxy& session, const IDSetTree& search, u32 n,
                                  IDSetTree& hits, EResponseType& kind, bool allowNeighbours,
                                  bool& searchFailed, QELProxyNewIMAP4SearchStrategy strategy);

} // namespace QELProxy
