// What the proposals share: the notices sent to the peer, the check of the
// inner TLVs they read, the direct-connection events and the records made
// for a proposal's later connection.
#include <algorithm>
#include <cstring>

#include "core/service/event_dispatch.h"
#include "core/text/byte_order.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_records.h"
#include "im/oscar/oscar_rendezvous.h"

namespace {

#define QEL_NOTICE_HEAD                                                                        \
    "<FONT COLOR=\"#000000\" FACE=\"Arial\" SIZE=1>Starting </FONT><B><FONT COLOR=\"#163064\" " \
    "FACE=\"Arial Black\" LANG=\"0\" SIZE=1>QEL</FONT></B><FONT COLOR=\"#163064\" "            \
    "FACE=\"Arial\" SIZE=1> Korvane </FONT><FONT COLOR=\"#000000\" FACE=\"Arial\" SIZE=1>"     \
    "encrypted "

constexpr char kDirectIMNotice[] = "\0\0\0\0" QEL_NOTICE_HEAD "Direct Connect Session.</FONT>";
constexpr char kFileNotice[] = "\0\0\0\0" QEL_NOTICE_HEAD "File Transfer.</FONT>";
static_assert(sizeof kDirectIMNotice - 1 == 4 + 272);
static_assert(sizeof kFileNotice - 1 == 4 + 263);

#undef QEL_NOTICE_HEAD

// The shortest value each inner TLV may have for the field read from it.
struct MinimumLength {
    u16 type;
    u16 length;
};
constexpr MinimumLength kMinimumLengths[] = {
    {2, 4}, {3, 4}, {4, 4}, {0x16, 4}, {5, 2}, {0x0A, 2}, {0x17, 2}, {0x2711, 8},
};

// The parts every record made for a proposal shares.
template <typename Record>
QELError sFill(QELProxyContext* context, Record* record, const u8* cookie, std::string_view peer)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    record->cookie = qelOSCARGlobalCopy(cookie, 8);
    record->peerScreenName =
        reinterpret_cast<char*>(qelOSCARGlobalCopy(peer.data(), peer.size()));
    if (record->cookie == nullptr || record->peerScreenName == nullptr)
        return kQELError_OutOfMemory;
    // The record outlives this connection: it keeps the name and the list.
    std::memcpy(record->ownScreenName, oscar->im.ownScreenName, sizeof record->ownScreenName);
    record->ownScreenName[sizeof record->ownScreenName - 1] = '\0';
    return qelRecordHoldList(record->buddyList, oscar->im.buddyList);
}

} // namespace

std::string_view qelOSCARDirectIMNotice()
{
    return {kDirectIMNotice, sizeof kDirectIMNotice - 1};
}

std::string_view qelOSCARFileTransferNotice()
{
    return {kFileNotice, sizeof kFileNotice - 1};
}

bool qelOSCARRendezvousTlvsSound(const QELProxyOSCARTlv* chain)
{
    auto* tlvs = const_cast<QELProxyOSCARTlv*>(chain);
    return std::all_of(std::begin(kMinimumLengths), std::end(kMinimumLengths),
                       [tlvs](const MinimumLength& minimum) {
                           const QELProxyOSCARTlv* tlv = qelOSCARFindTlv(tlvs, minimum.type);
                           return tlv == nullptr || tlv->length >= minimum.length;
                       });
}

QELError qelOSCARRaiseDirectConnect(QELProxyContext* context, u32 type, QELProxyDirection direction,
                                    const u8* cookie, u32 address, u16 port, u16* answeredPort)
{
    QELProxyEvent event{};
    event.type = type;
    event.context = context;
    event.data.imDirectConnect.direction = direction;
    event.data.imDirectConnect.address = address;
    event.data.imDirectConnect.port = port;
    std::memcpy(event.data.imDirectConnect.cookie, cookie, 8);
    const QELError answer =
        QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
    if (answeredPort != nullptr)
        *answeredPort = event.data.imDirectConnect.port;
    return answer;
}

QELError qelOSCARNewDirectIMRecord(QELProxyContext* context, const u8* cookie,
                                   std::string_view peer, u32 address, u16 port,
                                   QELProxyODC2Data** out)
{
    *out = nullptr;
    QELProxyODC2Data* record = nullptr;
    if (const QELError err = qelNewODC2Data(&record))
        return err;
    if (const QELError err = sFill(context, record, cookie, peer)) {
        qelFreeODC2Data(record);
        return err;
    }
    record->address = address;
    record->port = port;
    *out = record;
    return kQELError_NoErr;
}

QELError qelOSCARNewFileRecord(QELProxyContext* context, const u8* cookie, std::string_view peer,
                               const QELProxyOSCARTlv* info, u32 address, u16 port, bool proxied,
                               QELProxyOFT2Data** out)
{
    *out = nullptr;
    if (info == nullptr || info->length < 8)
        return kQELError_BadParameters;
    QELProxyOFT2Data* record = nullptr;
    if (const QELError err = qelNewOFT2Data(&record))
        return err;
    if (const QELError err = sFill(context, record, cookie, peer)) {
        qelFreeOFT2Data(record);
        return err;
    }
    // The name need not end with a NUL inside the value.
    const auto* name = reinterpret_cast<const char*>(info->value + 8);
    const size_t room = std::min<size_t>(info->length - 8u, 255);
    record->fileName = reinterpret_cast<char*>(qelOSCARGlobalCopy(name, strnlen(name, room)));
    if (record->fileName == nullptr) {
        qelFreeOFT2Data(record);
        return kQELError_OutOfMemory;
    }
    record->transferKind = QELEndianToUInt16(0, info->value);
    record->fileCount = QELEndianToUInt16(0, info->value + 2);
    record->totalSize = QELEndianToUInt32(0, info->value + 4);
    record->address = address;
    record->port = port;
    record->proxyFlag = proxied ? 1 : 0;
    *out = record;
    return kQELError_NoErr;
}
