// Mailbox and address-list parsers over header text (RFC 5322 section 3.4).
#pragma once

#include "QELtypes.h"

// One parsed mailbox; strings from the standard allocator.
struct QELMIMEMessageMailbox {
    char* displayName;  // "" when there is none
    char* address;      // the addr-spec as collected
    QELMIMEMessageMailbox* next;
};

// One element of an address list: a mailbox, or a named group.
struct QELMIMEMessageAddress {
    char* groupName;                   // null for a plain mailbox
    QELMIMEMessageMailbox* mailboxes;  // null for an empty group
    QELMIMEMessageAddress* next;
};

void QELMIMEMessageFreeMailboxList(QELMIMEMessageMailbox* list);
void QELMIMEMessageFreeAddressList(QELMIMEMessageAddress* list);

// Each parser: -12000 for null data; on failure *list is null and *consumed
// 0; the caller frees a returned list. Out arguments may be null.
QELError QELMIMEMessageParseMailbox(const u8* data, u32 length, u32* consumed, u8 commasInPhrase,
                                    QELMIMEMessageMailbox** mailbox);
QELError QELMIMEMessageParseMailbox_List(const u8* data, u32 length, u32* consumed,
                                         u8 trailingTextAllowed, QELMIMEMessageMailbox** list);
QELError QELMIMEMessageParseMailboxNoComma_List(const u8* data, u32 length, u32* consumed,
                                                u8 trailingTextAllowed, QELMIMEMessageMailbox** list);
QELError QELMIMEMessageParseAddress(const u8* data, u32 length, u32* consumed,
                                    QELMIMEMessageAddress** address);
QELError QELMIMEMessageParseAddress_List(const u8* data, u32 length, u32* consumed,
                                         QELMIMEMessageAddress** list);
