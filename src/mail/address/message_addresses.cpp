// Mailboxes of a message's address headers.
#include "mail/address/message_addresses.h"

#include "core/log/logging.h"
#include "core/text/string_utils.h"
#include "mail/tree/mail_tree.h"

#include <cstring>

QELError QELMailGetMessageAddresses(QELMailMessage* message, const char* headerName,
                                    QELMIMEMessageMailbox** list)
{
    if (list)
        *list = nullptr;
    if (message == nullptr || headerName == nullptr || list == nullptr || !message->headers)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailGetMessageAddresses bad parameters");
    const char* value = QELMailPeekHeaderValue(message->headers.get(), headerName);
    if (value == nullptr)
        return 0;
    u32 consumed = 0;
    return QELMIMEMessageParseMailbox_List(reinterpret_cast<const u8*>(value),
                                           static_cast<u32>(std::strlen(value)), &consumed, 0, list);
}

u32 QELMailMessageAddressContains(QELMailMessage* message, const char* headerName,
                                  const char* address)
{
    QELMIMEMessageMailbox* list = nullptr;
    if (address == nullptr || QELMailGetMessageAddresses(message, headerName, &list) != 0)
        return 0;
    u32 found = 0;
    for (const QELMIMEMessageMailbox* box = list; box && !found; box = box->next)
        found = StrCaseEqual(box->address, address);
    QELMIMEMessageFreeMailboxList(list);
    return found;
}
