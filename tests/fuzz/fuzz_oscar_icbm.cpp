// Fuzz target for the instant-message handlers: a BOS connection of
// "alice" (own key a committed test key) whose list holds five buddies,
// "b0" to "b4", in states 0 to 4 ("b3" established with direction keys)
// gets one ICBM built from the input: the first byte picks the client's
// message (0x0006) or the server's delivery (0x0007), the rest is the SNAC
// data. The host approves every peer key and ends any key-exchange wait at
// once. A forwarded command keeps its FLAP length in agreement with its
// bytes, and every buddy is left in a state of the table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/locks.h"
#include "core/text/byte_order.h"
#include "fuzz_im_keys.h"
#include "im/buddy/buddy_list.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"

namespace {

void sCheck(bool ok, int line = __builtin_LINE())
{
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

QELError sHost(QELProxyEvent* event, void*)
{
    if (event->type == kQELProxyEvent_IMPeerKey)
        event->data.imPeerKey.verdict = 1;
    // No peer ever answers here: the wait ends at once.
    if (event->type == kQELProxyEvent_Select)
        return kQELError_NotConnected;
    return 0;
}

struct Connection {
    Connection()
    {
        sCheck(QELNewContext(kQELAPIVersion, &sdk) == 0);
        sCheck(QELProxyLibInit() == 0);
        sCheck(QELProxyNewContext(sdk, kQELProxyService_OSCAR, sHost, nullptr, &context) == 0);
        QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
        oscar->kind = kOSCARKind_BOS;
        std::strcpy(oscar->im.ownScreenName, "alice");
        qelfuzz::LoadAliceKeys(context->sdkContext, oscar->im);
        QELProxyIMBuddyList* list = nullptr;
        sCheck(qelNewBuddyList(&list) == 0 && qelAttachBuddyList(context, list) == 0);
        qelReleaseBuddyList(list);
        for (char name[] = "b0"; name[1] <= '4'; ++name[1])
            sCheck(qelAddBuddyToList(list, name, nullptr, nullptr) == 0);
    }
    QELContext* sdk = nullptr;
    QELProxyContextRef context = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Connection connection;
    if (size < 1 || size > 1 + 0xFFFF - 10)
        return 0;
    QELProxyContext* context = connection.context;
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    oscar->keysUsable = 1;
    oscar->optionFlags = kOSCAROption_Default;
    QELProxyIMBuddyList* list = oscar->im.buddyList;
    for (char name[] = "b0"; name[1] <= '4'; ++name[1]) {
        QELProxyIMBuddy* buddy = qelGetBuddyFromList(list, name);
        sCheck(buddy != nullptr);
        qelfuzz::PrepareBuddy(buddy, static_cast<QELProxyIMState>(name[1] - '0'));
        QELMutexUnlock(&list->mutex);
    }
    const bool fromClient = (data[0] & 1) == 0;
    const size_t payload = 10 + size - 1;
    std::string frame("*\x02\x00\x00", 4);
    frame += static_cast<char>(payload >> 8);
    frame += static_cast<char>(payload & 0xFF);
    frame += std::string("\x00\x04\x00", 3) + (fromClient ? '\x06' : '\x07');
    frame += std::string(6, '\0');
    frame.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    sCheck(qelfuzz::DispatchFlap(context, frame, fromClient));
    for (char name[] = "b0"; name[1] <= '4'; ++name[1]) {
        QELProxyIMBuddy* buddy = qelGetBuddyFromList(list, name);
        sCheck(buddy != nullptr && buddy->state <= kQELProxyIMState_PeerReset);
        QELMutexUnlock(&list->mutex);
    }
    return 0;
}
