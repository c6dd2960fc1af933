// libFuzzer target: the MIME views and the address parsers over arbitrary
// bytes. The input lies in its own exact-size buffer, so ASan catches any
// read past its end; the views must never write into it.
#include "mail/grammar/address_parser.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/mime_message_fields.h"

#include "QELsdk.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using qelfuzz::Context;

void WalkFields(QELMIMEPart* part)
{
    QELMIMEHeaderField* field = nullptr;
    for (QELMIMEPartPeekHeaderFields(part, &field); field; QELMIMEHeaderFieldPeekNextHeaderField(field, &field)) {
        const char* value = nullptr;
        QELMIMEHeaderFieldPeekValue(field, &value);
        QELMIMEHeaderField* previous = nullptr;
        QELMIMEHeaderFieldPeekPreviousHeaderField(field, &previous);
    }
    const char *type = nullptr, *subtype = nullptr, *encoding = nullptr, *disposition = nullptr;
    QELMIMEPartPeekTypeAndEncoding(part, &type, &subtype, &encoding);
    char* filename = nullptr;
    QELMIMEPartGetDispositionAndFilename(part, &disposition, &filename);
    std::free(filename);
}

// Depth-first over the parts, at most 32 levels and 4096 parts.
void WalkParts(QELMIMEPart* part, int depth, int* budget)
{
    WalkFields(part);
    if (depth >= 32)
        return;
    QELMIMEPart* child = nullptr;
    for (QELMIMEPartPeekSubparts(part, &child); child && --*budget > 0; QELMIMEPartPeekNextSibling(child, &child))
        WalkParts(child, depth + 1, budget);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    auto copy = std::make_unique<u8[]>(size ? size : 1);
    std::memcpy(copy.get(), data, size);
    const u32 length = static_cast<u32>(size);

    QELMIMEMessage* view = nullptr;
    if (QELMIMENewMessage(Context(), copy.get(), length, &view) == 0) {
        QELMIMEPart* top = nullptr;
        if (QELMIMEMessagePeekTopPart(view, &top) == 0) {
            int budget = 4096;
            WalkParts(top, 0, &budget);
        }
        double version = 0;
        QELMIMEMessagePeekMIME_VersionField(view, &version);
        const char *id = nullptr, *name = nullptr, *address = nullptr;
        QELMIMEMessagePeekMessage_IDField(view, &id);
        QELMIMEMessagePeekSender(view, &name, &address);
        QELMIMEFreeMessage(view);
    }
    if (std::memcmp(copy.get(), data, size) != 0)
        std::abort();  // the views wrote into the caller's bytes

    QELMIMEMessageAddress* addresses = nullptr;
    QELMIMEMessageParseAddress_List(copy.get(), length, nullptr, &addresses);
    QELMIMEMessageFreeAddressList(addresses);
    QELMIMEMessageMailbox* mailboxes = nullptr;
    QELMIMEMessageParseMailboxNoComma_List(copy.get(), length, nullptr, 1, &mailboxes);
    QELMIMEMessageFreeMailboxList(mailboxes);
    return 0;
}
