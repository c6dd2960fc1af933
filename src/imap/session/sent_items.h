// The process-wide list of sent-items folder names that the host may replace
// at any time (QELProxyIMAPSetSentItemsFolderList, QELproxy.h) while sessions
// read it. Names are kept upper-cased; a "*" in one is a wildcard for the
// mailbox shadow's name matching.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace QELProxy {

using SentItemsFolderList = std::vector<std::string>;

// Calls `reader` with the list while the list's mutex is held: the reader
// sees either the old or the new list, never a half-replaced one. It must
// not call the setter.
void ReadSentItemsFolderList(const std::function<void(const SentItemsFolderList&)>& reader);

} // namespace QELProxy
