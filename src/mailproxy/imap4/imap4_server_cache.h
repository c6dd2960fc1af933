// The classic message cache as the reader uses it: only for a context with a
// server identity (address and port), never across accounts; without one
// every call is skipped. A cache failure is logged and does not fail the
// read.
#pragma once

#include "mailproxy/imap4/imap4_context.h"

// Empties the cached mailbox when its validity differs.
void QELProxyIMAP4CheckCachedValidity(QELProxyIMAP4Context& imap, const u8* mailbox,
                                      u32 mailboxLength, u32 validity);
// Drops the message with `uid` of the selected mailbox.
void QELProxyIMAP4DeleteCachedMessage(QELProxyIMAP4Context& imap, u32 uid);
