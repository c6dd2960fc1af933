// The SMTP transaction's life: opened by an accepted MAIL, grown by each
// accepted RCPT, dropped when it ends. Dropping also resets what the message
// left in the context (progress, reply texts lent to the host).
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// Drops any open transaction and opens one with copies of the mailbox and
// the MAIL parameters. -11999 without memory (no transaction is left).
QELError QELProxySMTPNewTransaction(QELProxySMTPContext* smtp, const u8* from, u32 fromLength,
                                    const u8* parameters, u32 parametersLength);
// Appends a recipient with copies of both strings, initialised options and
// no group. -12000 without a transaction, -11999 without memory (the
// transaction is unchanged).
QELError QELProxySMTPAddRecipient(QELProxySMTPContext* smtp, const u8* mailbox, u32 mailboxLength,
                                  const u8* parameters, u32 parametersLength);
// Frees the transaction (nothing when none is open), clears the progress
// block, frees the lent reply texts and turns state 5 back into 4.
void QELProxySMTPDropTransaction(QELProxySMTPContext* smtp);
