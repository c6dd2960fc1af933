// The FETCH response the classic IMAP4 proxy writes itself for a message it
// holds decrypted: the items the client asked, built from the decrypted
// bytes, with the server's own ENVELOPE, FLAGS and INTERNALDATE.
#pragma once

#include "mailproxy/imap4/imap4_context.h"
#include "mailproxy/imap4/imap4_fetch_walk.h"

// Writes "* n FETCH (UID u ...)" CRLF for message `number` from `data`, the
// items of the client's current FETCH in their fixed order and the sections
// in the client's order, all in one flushed write. The bytes are only read.
// -11982 when the record does not know its UID, -12000 without a current
// FETCH; on failure nothing is sent.
QELError QELProxyIMAP4SendDecodedFetchResponse(QELProxyIMAP4Context* imap, u32 number,
                                               const QELProxyIMAP4MailboxMessage& record,
                                               const u8* data, u32 length,
                                               const QELProxyIMAP4FetchSpans& spans);
