// The nested command loop of a waiting key-exchange driver and its bound.
#include "im/oscar/oscar_exchange_wait.h"

#include <algorithm>
#include <chrono>

#include "core/service/event_dispatch.h"
#include "core/service/proxy_context.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_loop.h"
#include "im/oscar/oscar_messages.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_test_seams.h"

namespace {

u64 sNowMs()
{
    using namespace std::chrono;
    return static_cast<u64>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

u32 sWaitBound()
{
    if (QELimTestKeyExchangeWaitMs != nullptr) {
        if (const u32 shortened = QELimTestKeyExchangeWaitMs())
            return shortened;
    }
    return kOSCARKeyExchangeWaitMs;
}

enum class Wait { Readable, NotYet, Over };

// Asks the host to wait for a readable side up to the deadline. Over when
// the deadline has passed with none readable, or the host's answer ends the
// wait.
Wait sWaitReadable(QELProxyContext* context, u64 deadline)
{
    const u64 now = sNowMs();
    if (now >= deadline)
        return Wait::Over;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Select;
    event.context = context;
    event.data.select.direction = static_cast<QELProxyDirection>(0);
    event.data.select.timeout = static_cast<u32>(std::min<u64>(deadline - now, 0xFFFFFFFFu));
    if (QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event) != 0)
        return Wait::Over;
    if (event.data.select.clientReadable != 0 || event.data.select.serverReadable != 0)
        return Wait::Readable;
    return sNowMs() >= deadline ? Wait::Over : Wait::NotYet;
}

// The nested loop: the connection's commands until the peer key is in, the
// buddy is gone or in state 0 or 4, a command fails (returned) or the
// deadline passes (timedOut).
QELError sRunNestedLoop(QELProxyContext* context, const char* peer, u64 deadline, bool& timedOut)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    for (;;) {
        {
            OSCARBuddyLookup lookup(oscar->im.buddyList, peer);
            const QELProxyIMBuddy* buddy = lookup.get();
            if (buddy == nullptr || buddy->peerKey != 0 ||
                buddy->state == kQELProxyIMState_None ||
                buddy->state == kQELProxyIMState_PeerReset)
                return kQELError_NoErr;
        }
        // Bytes pushed back start a command without waiting for the host.
        if (oscar->pushBack[0].length == 0 && oscar->pushBack[1].length == 0) {
            const Wait wait = sWaitReadable(context, deadline);
            if (wait == Wait::Over) {
                timedOut = true;
                return kQELError_NoErr;
            }
            if (wait == Wait::NotYet)
                continue;
        }
        if (const QELError err = sHandleClientCommand(context))
            return err;
    }
}

} // namespace

QELError qelOSCARWaitForPeer(QELProxyContext* context, const char* peer, bool& timedOut)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    u64 deadline = sNowMs() + sWaitBound();
    if (oscar->exchangesWaiting > 0 && oscar->exchangeDeadline < deadline)
        deadline = oscar->exchangeDeadline;
    const u64 outer = oscar->exchangeDeadline;
    oscar->exchangeDeadline = deadline;
    ++oscar->exchangesWaiting;
    const QELError err = sRunNestedLoop(context, peer, deadline, timedOut);
    --oscar->exchangesWaiting;
    oscar->exchangeDeadline = outer;
    return err;
}
