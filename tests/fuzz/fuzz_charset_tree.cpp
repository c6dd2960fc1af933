// libFuzzer target: a fuzzed message is parsed into the mail tree,
// homogenised, converted with the guess order and given a header from
// UTF-8; whatever happened, the written message parses again through the
// read-only views.
#include "fuzz_support.h"
#include "mail/edit/charset_tree.h"
#include "mail/mime/mime_message.h"
#include "mail/tree/mail_tree.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    auto copy = std::make_unique<u8[]>(size ? size : 1);
    std::memcpy(copy.get(), bytes, size);
    QELContext* context = qelfuzz::Context();
    QELMailMessage* message = nullptr;
    if (QELMailNewMessageFromData(context, copy.get(), static_cast<u32>(size), nullptr, 0, &message) != 0)
        return 0;
    (void)QELMailHomogenizeMessageCharsets(context, message);
    u8 changed = 0;
    (void)QELMailConvertMessageCharset(context, message, nullptr, &changed, 0);
    (void)QELMailSetHeaderValueUTF8(context, message, QELMailPeekMessageHeaders(message), "X-Note",
                                    "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC", 0, nullptr);
    const u8* data = nullptr;
    u32 length = 0;
    if (QELMailPeekMessageData(message, &data, &length) == 0 && data) {
        const std::string written(reinterpret_cast<const char*>(data), length);
        QELMIMEMessage* view = nullptr;
        qelfuzz::Check(QELMIMENewMessage(context, reinterpret_cast<const u8*>(written.data()), length, &view) == 0);
        QELMIMEPart* top = nullptr;
        qelfuzz::Check(QELMIMEMessagePeekTopPart(view, &top) == 0);
        QELMIMEFreeMessage(view);
    }
    QELMailDeleteMessage(message);
    return 0;
}
