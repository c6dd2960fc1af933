// Fuzz target for IMSP: the first byte picks a decoder (Initiate, Respond,
// Finish, Data, Close), the rest is the body a peer sent. Each runs on a
// buddy prepared in the state it accepts, on a connection whose own key is a
// committed test key; a small host approves every peer key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/log/locks.h"
#include "fuzz_im_keys.h"
#include "im/buddy/buddy_list.h"
#include "im/buddy/im_context.h"
#include "im/imsp/imsp.h"

namespace {

void sCheck(bool ok)
{
    if (!ok)
        std::abort();
}

QELError sHost(QELProxyEvent* event, void*)
{
    if (event->type == kQELProxyEvent_IMPeerKey)
        event->data.imPeerKey.verdict = 1;
    return 0;
}

// One connection of "alice" with "bob" listed, made once.
struct Connection {
    Connection()
    {
        sCheck(QELNewContext(kQELAPIVersion, &head.header.sdkContext) == 0);
        head.header.handler = sHost;
        sCheck(QELProxyIMNewContext(&head.header) == 0);
        std::strcpy(head.im.ownScreenName, "alice");
        qelfuzz::LoadAliceKeys(head.header.sdkContext, head.im);
        QELProxyIMBuddyList* list = nullptr;
        sCheck(qelNewBuddyList(&list) == 0 && qelAttachBuddyList(&head.header, list) == 0);
        qelReleaseBuddyList(list);
        sCheck(qelAddBuddyToList(list, "bob", nullptr, nullptr) == 0);
    }
    QELProxyIMContextHead head{};
};

// The state each decoder accepts, with what the earlier steps left.
void sPrepare(QELProxyIMBuddy* buddy, u8 kind)
{
    sCheck(qelClearBuddy(buddy) == 0);
    buddy->initiatorKeyBlock = qelfuzz::PlantBlock(buddy, 0x11, false);
    buddy->initiatorKeyBlockLength = 64;
    switch (kind) {
    case kIMSPMessage_Initiate:
        QELFreeData(buddy->initiatorKeyBlock);
        buddy->initiatorKeyBlock = nullptr;
        buddy->initiatorKeyBlockLength = 0;
        break;
    case kIMSPMessage_Respond:
        buddy->initiator = 1;
        buddy->state = kQELProxyIMState_Initiated;
        break;
    case kIMSPMessage_Finish:
        buddy->initiator = 0;
        buddy->state = kQELProxyIMState_Responded;
        buddy->responderNonce = qelfuzz::PlantBlock(buddy, 0x22, true);
        buddy->responderKeyBlock = qelfuzz::PlantBlock(buddy, 0x33, false);
        buddy->responderKeyBlockLength = 64;
        break;
    default:
        buddy->initiator = kind == kIMSPMessage_Data ? 0 : 1;
        buddy->state = kQELProxyIMState_Established;
        buddy->keyI2R = qelfuzz::PlantBlock(buddy, 0x44, true);
        buddy->keyR2I = qelfuzz::PlantBlock(buddy, 0x55, true);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Connection connection;
    if (size == 0 || size > 0x100000)
        return 0;
    QELProxyContext* context = &connection.head.header;
    QELProxyIMBuddyList* list = connection.head.im.buddyList;
    const u8 kind = data[0] % 5;
    const u8* body = data + 1;
    const u32 length = static_cast<u32>(size - 1);
    QELProxyIMBuddy* buddy = qelGetBuddyFromList(list, "bob");
    sCheck(buddy != nullptr);
    sPrepare(buddy, kind);
    u8* out = nullptr;
    u32 outLength = 0;
    QELError err = 0;
    switch (kind) {
    case kIMSPMessage_Initiate:
        err = qelDecodeInitiate(context, buddy, body, length, nullptr, nullptr);
        sCheck(err != 0 || buddy->peerKeyDB != nullptr);
        break;
    case kIMSPMessage_Respond:
        err = qelDecodeRespond(context, buddy, body, length);
        sCheck((err == 0) == (buddy->peerKey == 1));
        break;
    case kIMSPMessage_Finish:
        err = qelDecodeIMSPFinish(context, buddy, body, length, &out, &outLength);
        sCheck(err == 0 || out == nullptr);
        break;
    case kIMSPMessage_Data:
        err = qelDecodeIMSPSymmetricallyEncryptedMessage(context, buddy, body, length, &out, &outLength);
        sCheck(err == 0 ? outLength + 24 == length : out == nullptr);
        break;
    default:
        err = qelDecodeIMSPClose(context, buddy, body, length);
        break;
    }
    QELFreeData(out);
    sCheck(qelClearBuddy(buddy) == 0);
    QELMutexUnlock(&list->mutex);
    return 0;
}
