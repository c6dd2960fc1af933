// The mailboxes of a message's address headers.
#pragma once

#include "QELtypes.h"
#include "mail/grammar/address_parser.h"

struct QELMailMessage;

// Parses the message's `headerName` header as a mailbox list into `list`
// (freed by the caller with QELMIMEMessageFreeMailboxList). -12000 without
// message, name, list pointer or message headers; a message without the
// header gives success and no list; parse errors are returned.
QELError QELMailGetMessageAddresses(QELMailMessage* message, const char* headerName,
                                    QELMIMEMessageMailbox** list);

// 1 when a mailbox of the header has `address`, ignoring case; 0 otherwise
// and on error.
u32 QELMailMessageAddressContains(QELMailMessage* message, const char* headerName,
                                  const char* address);
