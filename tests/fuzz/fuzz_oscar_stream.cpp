// Fuzz target for the OSCAR command loop: the input's first two bytes say
// how many of the rest the client sends; the server sends the others. A small
// host of the target's own answers the poll (the side with bytes left,
// alternating), reads, writes and the key-set event; a login with a known
// cookie waits in the chain so that sign-ons, redirects and migrations reach
// their handlers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/text/byte_order.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_handlers.h"

namespace {

void sCheck(bool ok)
{
    if (!ok)
        std::abort();
}

struct Host {
    std::string client;
    std::string server;
    u8 last = 3;
};

QELError sHost(QELProxyEvent* event, void* user)
{
    auto* host = static_cast<Host*>(user);
    switch (event->type) {
    case kQELProxyEvent_IMPoll: {
        const bool client = !host->client.empty();
        const bool server = !host->server.empty();
        u8 side = client && server ? (host->last == 1 ? 3 : 1) : (server ? 3 : 1);
        host->last = side;
        event->data.imPoll.side = side;
        return 0;
    }
    case kQELProxyEvent_Read: {
        std::string& script = event->data.read.direction == 1 ? host->client : host->server;
        const size_t count = std::min<size_t>(script.size(), event->data.read.capacity);
        std::memcpy(event->data.read.buffer, script.data(), count);
        script.erase(0, count);
        event->data.read.count = static_cast<u32>(count);
        return 0;
    }
    case kQELProxyEvent_Write:
        for (u32 i = 0; i < event->data.write.bufferCount; ++i)
            sCheck(event->data.write.buffers[i].data != nullptr || event->data.write.buffers[i].length == 0);
        return 0;
    default: return 0;
    }
}

std::string sCookie(char seed, size_t size)
{
    std::string cookie(size, '\0');
    for (size_t i = 0; i < size; ++i)
        cookie[i] = static_cast<char>(seed + 7 * i);
    return cookie;
}

// A login whose BOS connection has not come yet.
void sWaitingLogin()
{
    if (authDataChain != nullptr)
        return;
    QELProxyOSCARAuthData* record = nullptr;
    sCheck(qelNewAuthData(&record) == 0);
    const std::string cookie = sCookie('a', 256);
    const std::string second = sCookie('i', 64);
    record->screenName = reinterpret_cast<char*>(qelOSCARGlobalCopy("alice", 5));
    record->cookie = qelOSCARGlobalCopy(cookie.data(), cookie.size());
    record->cookieLength = static_cast<u32>(cookie.size());
    record->secondCookie = qelOSCARGlobalCopy(second.data(), second.size());
    record->secondCookieLength = static_cast<u32>(second.size());
    sCheck(qelOSCARNewLoginList(record, "alice") == 0);
    sCheck(sInsertAuthData(record) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QELContext* sdk = [] {
        QELContext* context = nullptr;
        sCheck(QELNewContext(kQELAPIVersion, &context) == 0);
        return context;
    }();
    static unsigned runs = 0;
    if (size < 2 || size > 0x40000)
        return 0;
    // Records of logins that never finish are dropped now and then.
    if (runs++ % 64 == 0) {
        if (runs > 1)
            QELProxyLibCleanup();
        sCheck(QELProxyLibInit() == 0);
    }
    sWaitingLogin();
    const size_t split = std::min<size_t>(QELEndianToUInt16(0, data), size - 2);
    Host host;
    host.client.assign(reinterpret_cast<const char*>(data) + 2, split);
    host.server.assign(reinterpret_cast<const char*>(data) + 2 + split, size - 2 - split);
    QELProxyContextRef context = nullptr;
    sCheck(QELProxyNewContext(sdk, kQELProxyService_OSCAR, sHost, &host, &context) == 0);
    QELProxyFilterStream(context);
    QELProxyFreeContext(context);
    return 0;
}
