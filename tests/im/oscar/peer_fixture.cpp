#include "im/oscar/peer_fixture.h"

#include <cstring>

#include "im/imsp/imsp.h"
#include "im/oscar/oscar_chains.h"

namespace peertest {

std::string ODC2(const std::string& cookie, const std::string& payload)
{
    std::string frame = "ODC2" + U16(48) + std::string(6, '\0') + cookie + std::string(8, '\0') +
                        U32(static_cast<u32>(payload.size()));
    frame.resize(48, 'h');
    return frame + payload;
}

std::string OFT2(const OFT2Header& header)
{
    std::string bytes = "OFT2" + U16(header.length) + U16(header.type) + header.cookie;
    bytes.resize(16, '\0');
    bytes += U16(0) + U16(0) + U16(1) + U16(1) + U16(1) + U16(1) + U32(header.totalSize) +
             U32(header.size);
    bytes.resize(60, '\0');
    bytes += U32(header.received);
    bytes.resize(192, '\0');
    bytes += header.fileName;
    bytes.resize(header.length, '\0');
    return bytes;
}

QELProxyIMBuddy* Established(QELProxyIMBuddyList* list, const char* name, bool initiator)
{
    EXPECT_EQ(qelAddBuddyToList(list, name, nullptr, nullptr), 0);
    QELProxyIMBuddy* buddy = list->head;
    while (std::strcmp(buddy->name, name) != 0)
        buddy = buddy->next;
    QELMemoryMgr* manager = QELPeekContextMemoryMgr(list->sdkContext);
    buddy->keyI2R = static_cast<u8*>(QELNewSecureData(manager, 64, 0));
    buddy->keyR2I = static_cast<u8*>(QELNewSecureData(manager, 64, 0));
    std::memset(buddy->keyI2R, 0x11, 64);
    std::memset(buddy->keyR2I, 0x22, 64);
    buddy->initiator = initiator ? 1 : 0;
    buddy->peerKey = 1;
    buddy->state = kQELProxyIMState_Established;
    return buddy;
}

namespace {

template <typename Record>
void sFill(Record* record, const std::string& cookie, const std::string& peer,
           const std::string& own, QELProxyIMBuddyList* list)
{
    record->cookie = qelOSCARGlobalCopy(cookie.data(), 8);
    record->peerScreenName = reinterpret_cast<char*>(qelOSCARGlobalCopy(peer.data(), peer.size()));
    std::strncpy(record->ownScreenName, own.c_str(), sizeof record->ownScreenName - 1);
    EXPECT_EQ(qelRecordHoldList(record->buddyList, list), 0);
}

} // namespace

QELProxyODC2Data* InsertDirectIM(const std::string& cookie, const std::string& peer,
                                 const std::string& own, QELProxyIMBuddyList* list)
{
    QELProxyODC2Data* record = nullptr;
    EXPECT_EQ(qelNewODC2Data(&record), 0);
    sFill(record, cookie, peer, own, list);
    EXPECT_EQ(sInsertODC2Data(record), 0);
    return record;
}

QELProxyOFT2Data* InsertFile(const std::string& cookie, const std::string& peer,
                             const std::string& own, QELProxyIMBuddyList* list,
                             const std::string& fileName)
{
    QELProxyOFT2Data* record = nullptr;
    EXPECT_EQ(qelNewOFT2Data(&record), 0);
    sFill(record, cookie, peer, own, list);
    record->fileName = reinterpret_cast<char*>(qelOSCARGlobalCopy(fileName.data(), fileName.size()));
    EXPECT_EQ(sInsertOFT2Data(record), 0);
    return record;
}

std::string MakeData(QELProxyContext* context, QELProxyIMBuddy* buddy, const std::string& text)
{
    u8* message = nullptr;
    u32 length = 0;
    EXPECT_EQ(qelGenerateIMSPSymmetricallyEncryptedMessage(
                  context, buddy, reinterpret_cast<const u8*>(text.data()),
                  static_cast<u32>(text.size()), &message, &length),
              0);
    std::string bytes(reinterpret_cast<char*>(message), length);
    QELFreeData(message);
    return bytes;
}

std::string ReadData(QELProxyContext* context, QELProxyIMBuddy* buddy, const std::string& message)
{
    if (message.size() < 2 || message[0] != 3) {
        ADD_FAILURE() << "not a Data message";
        return "";
    }
    u8* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(qelDecodeIMSPSymmetricallyEncryptedMessage(
                  context, buddy, reinterpret_cast<const u8*>(message.data()) + 1,
                  static_cast<u32>(message.size() - 1), &text, &length),
              0);
    std::string bytes(reinterpret_cast<char*>(text), length);
    QELFreeData(text);
    return bytes;
}

} // namespace peertest
