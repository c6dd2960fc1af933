// libFuzzer target: the process-message pipeline with no keys and nothing
// asked of it. The input lies in its own exact-size buffer, so ASan catches
// any read past its end. A message that parses must come back as the
// input itself, untouched; one that does not leaves the output empty and
// says so in the result.
#include "mail/process/process_message.h"

#include "QELsdk.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using qelfuzz::Context;

QELError sIgnore(QELMailEvent*, void*)
{
    return 0;
}

void sCheck(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    auto copy = std::make_unique<u8[]>(size ? size : 1);
    std::memcpy(copy.get(), data, size);
    const u32 length = static_cast<u32>(size);

    QELMailProcessMessageOptions options{};
    options.eventProc = &sIgnore;
    QELIOVec output{};
    QELMailProcessMessageResult* result = nullptr;
    const QELError error = QELMailProcessMessage(Context(), copy.get(), length, &output, &options, &result);
    sCheck(result != nullptr);
    sCheck(!result->changed);
    if (result->unparseable) {
        sCheck(error != 0);
        sCheck(output.count == 0);
    } else {
        sCheck(error == 0);
        // An empty message is an empty output; anything else the input.
        sCheck(length == 0 ? output.count == 0
                           : output.count == 1 && output.items[0].data == copy.get() &&
                                 output.items[0].length == length && output.kinds[0] == kQELIOVecReference);
    }
    sCheck(std::memcmp(copy.get(), data, size) == 0);  // the input was not written
    QELFreeIOVecData(&output);
    QELMailFreeProcessMessageResult(result);
    return 0;
}
