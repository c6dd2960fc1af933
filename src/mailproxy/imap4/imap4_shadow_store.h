// The record store of the selected mailbox: one record per message sequence
// number, grown by EXISTS, shrunk by EXPUNGE, freed when the mailbox is
// unselected. Only the connection's thread touches it.
#pragma once

#include "mailproxy/imap4/imap4_context.h"

// Appends `n` records: flags header and body checked when `preChecked`, else
// 0; UID and size 0. -12000 without a shadow; -11999 without memory, with
// the shadow as it was.
QELError QELProxyIMAP4AllocShadowMessages(QELProxyIMAP4ShadowMailbox* shadow, u32 n,
                                          u8 preChecked);
// The number of messages.
u32 QELProxyIMAP4CountShadowMessages(const QELProxyIMAP4ShadowMailbox* shadow);
// The record of message `index` (1 to the count), else null and -12000. With
// the debug journal loaded a "shadow-msg" node records it. The record is
// good until the shadow next grows or shrinks.
QELError QELProxyIMAP4PeekShadowMessage(QELProxyIMAP4Context* imap,
                                        QELProxyIMAP4MailboxMessage** out, u32 index);
// Removes message `index` (1 to the count, else -12000): the later messages
// move down one number. Its record is copied to `removed` first when given.
// A run of removals costs O(log n) each; the store is compacted when it is
// next peeked or grown.
QELError QELProxyIMAP4RemoveShadowMessage(QELProxyIMAP4ShadowMailbox* shadow, u32 index,
                                          QELProxyIMAP4MailboxMessage* removed);
// Frees every record; the shadow is then empty.
void QELProxyIMAP4FreeShadow(QELProxyIMAP4ShadowMailbox* shadow);
