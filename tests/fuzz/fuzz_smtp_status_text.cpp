// libFuzzer target: a saved store-and-proxy status text through the host's
// startup call, with a handler that records every bounce and save. Startup
// answers 0 or -11444; every bounce's header block is a piece of the input
// and its recipients and subject inside that block; with handlers that
// answer 0 the list is empty after a successful startup; the list is freed
// after each input (LSan watches).
#include <string_view>

#include "QELproxy.h"
#include "fuzz_support.h"
#include "mailproxy/smtp/store_and_proxy.h"

namespace {

struct Input {
    const u8* data;
    size_t size;
};

bool sInside(std::string_view outer, const char* text, u32 length)
{
    return length == 0 || outer.find(std::string_view(text, length)) != std::string_view::npos;
}

QELError sHandler(QELProxyEvent* event, void* user)
{
    const auto* input = static_cast<const Input*>(user);
    if (event->type == kQELProxyEvent_SMTPBounce) {
        const QELProxySMTPBounceEvent& bounce = event->data.smtpBounce;
        const std::string_view headers(reinterpret_cast<const char*>(bounce.headers),
                                       bounce.headersLength);
        const std::string_view all(reinterpret_cast<const char*>(input->data), input->size);
        qelfuzz::Check(sInside(all, headers.data(), bounce.headersLength));
        for (u32 i = 0; i < bounce.recipientCount; ++i) {
            const std::string_view recipient(bounce.recipients[i]);
            qelfuzz::Check(!recipient.empty() &&
                           sInside(headers, recipient.data(), static_cast<u32>(recipient.size())));
        }
        qelfuzz::Check(sInside(headers, bounce.subject, bounce.subjectLength));
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input{data, size};
    const QELError err =
        QELProxySMTPStartup(&sHandler, &input, data, static_cast<u32>(size));
    qelfuzz::Check(err == kQELError_NoErr || err == kQELError_CorruptRecord);
    qelfuzz::Check(err != kQELError_NoErr || QELProxySMTPSafeToShutDown() == 1);
    QELProxySMTPShutdown();
    return 0;
}
