// The IMAP4b service row's routines and the library-internal setter of a
// session's extra SEARCH criteria.
#pragma once

#include <string_view>

#include "QELproxy.h"

struct QELProxyContext;

QELError QELProxyNewIMAP4Init();
QELError QELProxyNewIMAP4Cleanup();
QELError QELProxyNewIMAP4NewContext(QELProxyContext* context);
void QELProxyNewIMAP4FreeContext(QELProxyContext* context);
QELError QELProxyNewIMAP4FilterStream(QELProxyContext* context);

namespace QELProxy {

// Replaces the text that a session's searches for encoded messages add to
// their SEARCH commands. -12000 for a context that is not an IMAP4b session
// and for a text holding CR, LF or NUL (it goes into a command line, where
// a line break would start another command).
QELError QELProxyNewIMAP4SetAdditionalSEARCHCriteriaForProcessing(QELProxyContext* context,
                                                                  const char* criteria);
QELError QELProxyNewIMAP4SetAdditionalSEARCHCriteriaForProcessing(QELProxyContext* context,
                                                                  std::string_view criteria);

} // namespace QELProxy
