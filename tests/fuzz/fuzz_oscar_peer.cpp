// Fuzz target for rendezvous proposals and the peer connections they lead
// to. The first byte (modulo 4) picks one of four roads:
//   0, 1  a rendezvous from the client (0x0004/0x0006) or the server
//         (0x0004/0x0007) on a BOS connection of "alice" whose list holds
//         "b0" to "b4" in states 0 to 4 ("b3" established): byte 1 picks the
//         other party (5: the unlisted "zz"), byte 2 its peer version, byte 3
//         the capability row, bytes 4-5 the request type, the rest the inner
//         TLVs of TLV 5;
//   2, 3  the bytes of a file-transfer (2) or direct-IM (3) connection read
//         through the command loop: byte 1 picks the record (none, so the
//         first unit looks one up among pending ones with the cookie
//         "COOKIE01", or one taken in each state), byte 2 its peer, bytes
//         3-4 the file bytes remaining; then each poll takes one byte for
//         the side and the reads take the rest.
// The host approves every peer key and never answers a key exchange. Every
// record is freed after each input; a forwarded FLAP keeps its length in
// agreement with its bytes and every buddy a state of the table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log/locks.h"
#include "core/text/byte_order.h"
#include "fuzz_im_keys.h"
#include "im/buddy/buddy_list.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_loop.h"
#include "im/oscar/oscar_records.h"

namespace {

void sCheck(bool ok, int line = __builtin_LINE())
{
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

const char* const kParties[] = {"b0", "b1", "b2", "b3", "b4", "zz"};
const u32 kRows[] = {kOSCARCapRow_DirectIM, kOSCARCapRow_FileTransfer, kOSCARCapRow_BuddyIcon,
                     kOSCARCapRow_Passed,   kOSCARCapRow_Logged,       kOSCARCapRow_OtherEncryption,
                     kOSCARCapRow_SecureIM, kOSCARCapRow_Reported,     kOSCARCapRow_Own};
constexpr char kCookie[] = "COOKIE01";

// The bytes a connection reads: one byte per poll for the side, the rest
// for the reads.
struct Feed {
    const u8* bytes = nullptr;
    size_t size = 0;
    size_t at = 0;
} s_feed;

QELError sHost(QELProxyEvent* event, void*)
{
    switch (event->type) {
    case kQELProxyEvent_IMPeerKey: event->data.imPeerKey.verdict = 1; return 0;
    case kQELProxyEvent_Select: return kQELError_NotConnected; // no peer ever answers
    case kQELProxyEvent_IMPoll:
        if (s_feed.at >= s_feed.size)
            return kQELError_NotConnected;
        event->data.imPoll.side = (s_feed.bytes[s_feed.at++] & 1) ? kQELProxyDirection_FromServer
                                                                  : kQELProxyDirection_FromClient;
        return 0;
    case kQELProxyEvent_Read: {
        const size_t count = std::min<size_t>(event->data.read.capacity, s_feed.size - s_feed.at);
        std::memcpy(event->data.read.buffer, s_feed.bytes + s_feed.at, count);
        s_feed.at += count;
        return QELProxyReadEventSetBufferSize(event, static_cast<u32>(count));
    }
    default: return 0;
    }
}

struct Connection {
    explicit Connection(u16 service)
    {
        sCheck(QELNewContext(kQELAPIVersion, &sdk) == 0);
        sCheck(QELProxyLibInit() == 0);
        sCheck(QELProxyNewContext(sdk, service, sHost, nullptr, &context) == 0);
        QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
        std::strcpy(oscar->im.ownScreenName, "alice");
        qelfuzz::LoadAliceKeys(context->sdkContext, oscar->im);
        QELProxyIMBuddyList* list = nullptr;
        sCheck(qelNewBuddyList(&list) == 0 && qelAttachBuddyList(context, list) == 0);
        qelReleaseBuddyList(list);
        for (size_t i = 0; i < 5; ++i)
            sCheck(qelAddBuddyToList(list, kParties[i], nullptr, nullptr) == 0);
    }
    QELContext* sdk = nullptr;
    QELProxyContextRef context = nullptr;
};

void sPrepare(QELProxyContext* context, u8 version, const char* party)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    oscar->keysUsable = 1;
    oscar->optionFlags = kOSCAROption_Default;
    QELProxyIMBuddyList* list = oscar->im.buddyList;
    for (size_t i = 0; i < 5; ++i) {
        QELProxyIMBuddy* buddy = qelGetBuddyFromList(list, kParties[i]);
        sCheck(buddy != nullptr);
        qelfuzz::PrepareBuddy(buddy, static_cast<QELProxyIMState>(i));
        const bool chosen = std::strcmp(kParties[i], party) == 0;
        buddy->peerVersionMajor = chosen ? (version >> 4) & 3 : 1;
        buddy->peerVersionMinor = chosen ? version & 3 : 2;
        QELMutexUnlock(&list->mutex);
    }
}

void sCheckStates(QELProxyContext* context)
{
    QELProxyIMBuddyList* list = QELProxyOSCARPart(context)->im.buddyList;
    for (size_t i = 0; i < 5; ++i) {
        QELProxyIMBuddy* buddy = qelGetBuddyFromList(list, kParties[i]);
        sCheck(buddy != nullptr && buddy->state <= kQELProxyIMState_PeerReset);
        QELMutexUnlock(&list->mutex);
    }
}

template <typename Record>
void sFill(Record* record, QELProxyContext* context, const char* peer)
{
    record->cookie = qelOSCARGlobalCopy(kCookie, 8);
    record->peerScreenName = reinterpret_cast<char*>(qelOSCARGlobalCopy(peer, std::strlen(peer)));
    sCheck(record->cookie != nullptr && record->peerScreenName != nullptr);
    std::strcpy(record->ownScreenName, "alice");
    sCheck(qelRecordHoldList(record->buddyList, QELProxyOSCARPart(context)->im.buddyList) == 0);
}

QELProxyODC2Data* sDirectIMRecord(QELProxyContext* context, const char* peer)
{
    QELProxyODC2Data* record = nullptr;
    sCheck(qelNewODC2Data(&record) == 0);
    sFill(record, context, peer);
    return record;
}

QELProxyOFT2Data* sFileRecord(QELProxyContext* context, const char* peer, u32 state, u32 remaining)
{
    QELProxyOFT2Data* record = nullptr;
    sCheck(qelNewOFT2Data(&record) == 0);
    sFill(record, context, peer);
    record->fileName = reinterpret_cast<char*>(qelOSCARGlobalCopy("f.txt", 5));
    sCheck(record->fileName != nullptr);
    record->state = state;
    record->bytesRemaining = remaining;
    record->totalSize = remaining;
    return record;
}

// Every record goes: the chains' and the one a connection holds.
template <typename Record>
void sSweep(Record*& head, pthread_mutex_t* mutex, void* held, void (*freeRecord)(Record*))
{
    std::vector<Record*> records;
    sCheck(qelOSCARLockChain(mutex) == 0);
    while (head != nullptr) {
        Record* record = head;
        qelOSCARUnlink(head, record);
        records.push_back(record);
    }
    qelOSCARUnlockChain(mutex);
    bool heldInChain = false;
    for (Record* record : records) {
        heldInChain = heldInChain || record == held;
        freeRecord(record);
    }
    if (held != nullptr && !heldInChain)
        freeRecord(static_cast<Record*>(held));
}

void sReset(QELProxyContext* context)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    void* held = oscar->connectionRecord;
    const u32 kind = oscar->kind;
    oscar->connectionRecord = nullptr;
    sSweep(odc2DataChain, &s_mutexODC2Data, kind == kOSCARKind_DirectIM ? held : nullptr,
           qelFreeODC2Data);
    sSweep(oft2DataChain, &s_mutexOFT2Data, kind == kOSCARKind_FileTransfer ? held : nullptr,
           qelFreeOFT2Data);
    for (QELProxyOSCARPushBack& pushed : oscar->pushBack) {
        QELFreeData(pushed.bytes);
        pushed = {};
    }
    oscar->kind = kOSCARKind_New;
}

std::string sU16(u16 value)
{
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

void sRendezvous(const uint8_t* data, size_t size)
{
    static Connection bos(kQELProxyService_OSCAR);
    if (size < 6)
        return;
    QELProxyContext* context = bos.context;
    QELProxyOSCARPart(context)->kind = kOSCARKind_BOS;
    const bool fromClient = data[0] % 4 == 0;
    const std::string party = kParties[data[1] % 6];
    sPrepare(context, data[2], party.c_str());
    const u32 row = kRows[data[3] % (sizeof kRows / sizeof kRows[0])];
    std::string tlv5(reinterpret_cast<const char*>(data + 4), 2);
    tlv5 += kCookie;
    tlv5.append(reinterpret_cast<const char*>(sOSCARCaps[row].identifier), 16);
    tlv5.append(reinterpret_cast<const char*>(data) + 6, size - 6);
    std::string snac = std::string(kCookie, 8) + sU16(2) + static_cast<char>(party.size()) + party;
    if (!fromClient)
        snac += sU16(0) + sU16(0);
    if (tlv5.size() > 0xFFFF - 10 - snac.size() - 4)
        return;
    snac += sU16(5) + sU16(static_cast<u16>(tlv5.size())) + tlv5;
    std::string frame = std::string("*\x02\x00\x00", 4) + sU16(static_cast<u16>(10 + snac.size()));
    frame += sU16(4) + sU16(fromClient ? 6 : 7) + std::string(6, '\0') + snac;

    sCheck(qelfuzz::DispatchFlap(context, frame, fromClient));
    sCheckStates(context);
    sReset(context);
}

void sPeerConnection(const uint8_t* data, size_t size)
{
    static Connection peer(kQELProxyService_OSCARDC);
    if (size < 5)
        return;
    QELProxyContext* context = peer.context;
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const bool file = data[0] % 4 == 2;
    const char* party = kParties[data[2] % 6];
    sPrepare(context, 0x12, party);
    const u32 choice = data[1] % 4;
    const u32 remaining = (u32{data[3]} << 8 | data[4]) * 0x101u;
    if (choice == 0) {
        // Pending proposals: the first unit with their cookie takes one.
        QELProxyODC2Data* direct = sDirectIMRecord(context, party);
        QELProxyOFT2Data* transfer = sFileRecord(context, party, 0, 0);
        sCheck(sInsertODC2Data(direct) == 0 && sInsertOFT2Data(transfer) == 0);
    }
    else if (file) {
        oscar->kind = kOSCARKind_FileTransfer;
        oscar->connectionRecord = sFileRecord(context, party, choice - 1, remaining);
    }
    else {
        oscar->kind = kOSCARKind_DirectIM;
        oscar->connectionRecord = sDirectIMRecord(context, party);
    }
    s_feed = {data + 5, size - 5, 0};
    for (int commands = 0; commands < 64; ++commands) {
        if (sHandleClientCommand(context) != 0)
            break;
    }
    s_feed = {};
    sCheckStates(context);
    sReset(context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 4 < 2)
        sRendezvous(data, size);
    else
        sPeerConnection(data, size);
    return 0;
}
