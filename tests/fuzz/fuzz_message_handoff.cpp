// libFuzzer target: the mail layer's hand-off on a MsgWorkOnly context with
// no keys. It must succeed; the output is empty (a message that could not
// be parsed, passed on as it came, with the error event) or the input
// itself by reference, or a rewritten message that parses again. The input
// lies in its own exact-size buffer and must come back unwritten.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "QELproxy.h"
#include "fuzz_support.h"
#include "mail/tree/mail_tree.h"

namespace {

int gErrorEvents = 0;

QELError sHost(QELProxyEvent* event, void*)
{
    if (event->type == kQELProxyEvent_Error)
        ++gErrorEvents;
    return 0;
}

QELProxyContextRef MailContext()
{
    static const QELProxyContextRef context = qelfuzz::NewMailContext(&sHost);
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto bytes = qelfuzz::OwnCopy(data, size);
    if (!bytes)
        return 0;
    const u32 length = static_cast<u32>(size);
    QELProxyMailProcessMessageOptions options;
    QELProxyMailInitProcessMessageOptions(&options);
    QELIOVec* output = QELNewIOVec();
    u8 changed = 9;
    gErrorEvents = 0;
    qelfuzz::Check(QELProxyMailIOVecSetToProcessedMessage(MailContext(), output, bytes.get(), length, &options,
                                                          &changed, nullptr, nullptr) == 0);
    if (changed) {
        u8* flat = nullptr;
        u32 flatLength = 0;
        qelfuzz::Check(QELIOVecClaimData(output, &flat, &flatLength) == 0);
        QELMailMessage* again = nullptr;
        qelfuzz::Check(QELMailNewMessageFromData(qelfuzz::Context(), flat, flatLength, nullptr, 0, &again) == 0);
        QELMailDeleteMessage(again);
        std::free(flat);
    } else if (output->count == 0) {
        qelfuzz::Check(length == 0 || gErrorEvents == 1);
    } else {
        qelfuzz::Check(output->count == 1 && output->items[0].data == bytes.get() && output->items[0].length == length &&
                       output->kinds[0] == kQELIOVecReference);
        qelfuzz::Check(gErrorEvents == 0);
    }
    QELFreeIOVec(output);
    QELProxyMailFreeProcessMessageOptions(&options);
    qelfuzz::Check(std::memcmp(bytes.get(), data, size) == 0);
    return 0;
}
