// libFuzzer target: the mail layer's hand-off on a MsgWorkOnly context with
// no keys. It must succeed; the output is empty (a message that could not
// be parsed, passed on as it came, with the error event), the input itself
// by reference (or, when its line ends were mixed, the input with each of
// them made CR LF), or a rewritten message that parses again. The input
// lies in its own exact-size buffer and must come back unwritten.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

// The input with every bare CR and bare LF made CR LF, when its line ends
// are mixed (a bare CR, or both CR LF and a bare LF); empty otherwise.
std::string MixedAsCRLF(std::string_view in)
{
    bool bareCR = false, bareLF = false, pair = false;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r' && (i + 1 == in.size() || in[i + 1] != '\n'))
            bareCR = true;
        else if (in[i] == '\r')
            pair = true;
        else if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r'))
            bareLF = true;
    }
    if (!bareCR && !(bareLF && pair))
        return {};
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else if (in[i] == '\r' || in[i] == '\n') {
            out += "\r\n";
        } else {
            out += in[i];
        }
    }
    return out;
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
    } else if (const std::string mixed = MixedAsCRLF({reinterpret_cast<const char*>(data), size}); !mixed.empty()) {
        qelfuzz::Check(output->count == 1 && output->items[0].length == mixed.size() &&
                       std::memcmp(output->items[0].data, mixed.data(), mixed.size()) == 0);
        qelfuzz::Check(gErrorEvents == 0);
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
