// Engine wire decoders on random input: the input is read as the frames a
// connection would carry (a header's length checked as the channel does),
// and each body goes to the reply decoder of the client and to the request
// decoder and answer of the fake engine. What decodes must encode back to
// the same bytes.
#include "platform/engine/wire_format.h"
#include "programs/engine/fake_engine.h"

#include <cstdlib>

namespace {

using namespace platform;

void checkBody(std::span<const std::uint8_t> body, const qeltest::FakeEngineScript& script)
{
    if (const auto request = decodeRequest(body)) {
        const auto again = encodeRequest(*request);
        if (!again || !std::equal(again->begin(), again->end(), body.begin(), body.end()))
            std::abort();
        for (const EngineService service : {EngineService::control, EngineService::disk})
            if (!encodeReply(qeltest::fakeEngineAnswer(script, service, *request)))
                std::abort();
    }
    if (const auto reply = decodeReply(body)) {
        const auto again = encodeReply(*reply);
        if (!again || !std::equal(again->begin(), again->end(), body.begin(), body.end()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const qeltest::FakeEngineScript script = [] {
        qeltest::FakeEngineScript s;
        s.features = {{1, true}, {2, false}, {3, true}};
        s.completedFirstRun = true;
        s.diskMounted = true;
        return s;
    }();
    std::span<const std::uint8_t> input(data, size);
    // The whole input as one body, so that inputs without a header count too.
    checkBody(input, script);
    while (input.size() >= kFrameHeaderSize) {
        const std::uint32_t length = frameBodyLength(input.first<kFrameHeaderSize>());
        input = input.subspan(kFrameHeaderSize);
        // An oversized or cut frame ends the connection.
        if (length > kMaxFrameBody || length > input.size())
            break;
        checkBody(input.first(length), script);
        input = input.subspan(length);
    }
    return 0;
}
