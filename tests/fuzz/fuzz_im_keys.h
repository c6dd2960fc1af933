// What the IM fuzz targets share: the committed test key of "alice" as a
// connection's own keys, and a buddy in a given state with the blocks the
// earlier steps of an exchange would have left, and a FLAP handed to the
// SNAC dispatch.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "QELsdk.h"
#include "im/buddy/buddy_list.h"
#include "im/buddy/im_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_wire.h"

namespace qelfuzz {

inline void LoadAliceKeys(QELContext* sdk, QELProxyIMContext& im)
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/openpgp/alice.sec.asc", std::ios::binary);
    const std::string armored{std::istreambuf_iterator<char>(file), {}};
    QELKeyDB* db = nullptr;
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* key = nullptr;
    QELKeySet* set = nullptr;
    if (QELImport(sdk, &db, QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())),
                  QELOImportSecretKeys(1), QELOLastOption) != 0 ||
        QELNewKeyIterFromKeyDB(db, &iter) != 0 ||
        QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) != 0 ||
        QELNewOneKeySet(key, &set) != 0 || QELCopyKeys(set, im.ownKeyDB, &im.ownKeySet) != 0)
        std::abort();
    QELFreeKeySet(set);
    QELFreeKeyIter(iter);
    QELFreeKeyDB(db);
}

// 64 bytes of `fill` from the buddy's list context.
inline u8* PlantBlock(QELProxyIMBuddy* buddy, u8 fill, bool secure)
{
    QELMemoryMgr* manager = QELPeekContextMemoryMgr(buddy->sdkContext);
    auto* block = static_cast<u8*>(secure ? QELNewSecureData(manager, 64, 0) : QELNewData(manager, 64));
    if (block == nullptr)
        std::abort();
    std::memset(block, fill, 64);
    return block;
}

// The buddy in `state` with what the earlier steps of an exchange left
// (direction keys when established).
inline void PrepareBuddy(QELProxyIMBuddy* buddy, QELProxyIMState state)
{
    if (qelClearBuddy(buddy) != 0)
        std::abort();
    buddy->bannerSent = 0;
    buddy->state = state;
    buddy->initiator = state == kQELProxyIMState_Initiated || state == kQELProxyIMState_Established;
    if (state == kQELProxyIMState_None || state == kQELProxyIMState_PeerReset)
        return;
    buddy->initiatorKeyBlock = PlantBlock(buddy, 0x11, false);
    buddy->initiatorKeyBlockLength = 64;
    if (state == kQELProxyIMState_Responded) {
        buddy->responderNonce = PlantBlock(buddy, 0x22, true);
        buddy->responderKeyBlock = PlantBlock(buddy, 0x33, false);
        buddy->responderKeyBlockLength = 64;
    }
    if (state == kQELProxyIMState_Established) {
        buddy->keyI2R = PlantBlock(buddy, 0x44, true);
        buddy->keyR2I = PlantBlock(buddy, 0x55, true);
        buddy->peerKey = 1;
    }
}

// Hands a FLAP of the client (or the server) to the SNAC dispatch; false
// when a command that would be forwarded disagrees with its FLAP length.
inline bool DispatchFlap(QELProxyContext* context, const std::string& frame, bool fromClient)
{
    QELProxyOSCARCmd* command = sNewOscarCmd(context);
    if (command == nullptr)
        std::abort();
    command->streamKind = kOSCARStream_FLAP;
    command->direction = fromClient ? kQELProxyDirection_FromClient : kQELProxyDirection_FromServer;
    command->bytes = sNewByteStream(context, reinterpret_cast<const u8*>(frame.data()),
                                    static_cast<u32>(frame.size()), 0);
    if (command->bytes == nullptr)
        std::abort();
    bool agrees = true;
    if (sLoadFlap(context, command) == 0 && sLoadSnac(context, command) == 0 &&
        sParseSNAC(context, command) == 0) {
        const QELByteStream* stream = command->bytes;
        agrees = (u32{stream->bytes[4]} << 8 | stream->bytes[5]) + 6u == stream->length;
    }
    sFreeOscarCmd(&command);
    return agrees;
}

} // namespace qelfuzz
