// The From line against a signing key.
#include "mail/address/from_line_key.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/address/address_match.h"
#include "mail/address/key_addresses.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/address/message_addresses.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

using namespace qelmail;

namespace {

struct MailboxListDeleter {
    void operator()(QELMIMEMessageMailbox* list) const { QELMIMEMessageFreeMailboxList(list); }
};

// exact := the first mailbox of the header is an address of the key. A
// header that is missing or does not parse as a mailbox list names no one.
QELError sFirstMailboxMatches(QELMailMessage* message, const char* header, QELKeyDBObj* key, u8 smime,
                              u8& exact)
{
    exact = 0;
    QELMIMEMessageMailbox* list = nullptr;
    const QELError error = QELMailGetMessageAddresses(message, header, &list);
    const std::unique_ptr<QELMIMEMessageMailbox, MailboxListDeleter> owned(list);
    if (error == kQELError_OutOfMemory)
        return error;
    if (error || list == nullptr || list->address == nullptr || *list->address == 0)
        return 0;
    return sMatchEmailToKey(list->address, key, smime, exact, nullptr, nullptr, nullptr);
}

QELError sSetFrom(QELContext* context, QELMailMessage* message, const char* value)
{
    const QELError error = QELMailSetHeaderValue(context, message->headers.get(), "From", value, 0);
    QELMailInvalidateMessageCache(message);
    return error;
}

// The first candidate address of the key's user IDs, in angle brackets.
QELError sKeyMailbox(QELKeyDBObj* key, u8 smime, std::optional<std::string>& mailbox)
{
    return Guard([&]() {
        QELMailForEachKeyAddressInt(key, smime, [&](QELKeyDBObj*, const std::string& address) {
            mailbox = "<" + address + ">";
            return true;
        });
        return QELError{0};
    });
}

bool sIsASCII(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

} // namespace

QELError QELMailSetMessageFromLineToKey(QELContext* context, QELMailMessage* message, QELKeyDBObj* key, u8 smime)
{
    if (message == nullptr || key == nullptr || !message->headers)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetMessageFromLineToKey bad parameters");
    u8 exact = 0;
    if (QELError error = sFirstMailboxMatches(message, "From", key, smime, exact))
        return error;
    if (exact)
        return 0;
    if (QELError error = sFirstMailboxMatches(message, "Sender", key, smime, exact))
        return error;
    if (exact) {
        const char* sender = QELMailPeekHeaderValue(message->headers.get(), "Sender");
        if (sender == nullptr)
            return QELProxyLogResult(kQELError_InternalError, "QELMailSetMessageFromLineToKey sender");
        return Guard([&]() {
            const std::string value(sender);  // the header list changes under it
            return sSetFrom(context, message, value.c_str());
        });
    }
    std::optional<std::string> mailbox;
    if (QELError error = sKeyMailbox(key, smime, mailbox))
        return QELProxyLogResult(error, "QELMailSetMessageFromLineToKey");
    if (!mailbox || !sIsASCII(*mailbox))
        return 0;
    return sSetFrom(context, message, mailbox->c_str());
}
