// The authorization family: the client's login request, the server's login
// reply (which points the client's BOS connection at port 5190) and the
// other kind of authorization reply. They fill the connection's login record
// and enter it in the login chain once its cookie is known.
#include <algorithm>
#include <cstring>

#include "core/text/byte_order.h"
#include "im/buddy/im_log.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_login_record.h"

namespace {

// The TLVs of a SNAC's data, or of a channel-4 payload (no SNAC header).
QELError sLoadReplyTlvs(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    const u32 offset = command->flap->channel == 2 ? qelOSCARSnacDataOffset(command)
                                                   : kOSCARFlapHeaderSize;
    const u32 end = qelOSCARPayloadEnd(command);
    return qelOSCARLoadTlvs(context, command, offset, end > offset ? end - offset : 0);
}

u16 sU16(const QELProxyOSCARTlv* tlv, u16 kept)
{
    return tlv != nullptr && tlv->length == 2 ? QELEndianToUInt16(0, tlv->value) : kept;
}

// The client's fields of a login request, each only at its exact size.
void sClientFields(QELProxyOSCARAuthData* record, QELProxyOSCARTlv* tlvs)
{
    for (auto [type, field] : {std::pair{u16{0x0E}, record->country}, std::pair{u16{0x0F}, record->language}}) {
        const QELProxyOSCARTlv* tlv = qelOSCARFindTlv(tlvs, type);
        if (tlv != nullptr && tlv->length == 2) {
            std::memcpy(field, tlv->value, 2);
            field[2] = '\0';
        }
    }
    if (const QELProxyOSCARTlv* tlv = qelOSCARFindTlv(tlvs, 3)) {
        const size_t used = std::min<size_t>(tlv->length, sizeof record->clientIDString - 1);
        std::memcpy(record->clientIDString, tlv->value, used);
        record->clientIDString[used] = '\0';
    }
    record->clientID = sU16(qelOSCARFindTlv(tlvs, 0x16), record->clientID);
    record->clientMajorVersion = sU16(qelOSCARFindTlv(tlvs, 0x17), record->clientMajorVersion);
    record->clientMinorVersion = sU16(qelOSCARFindTlv(tlvs, 0x18), record->clientMinorVersion);
    record->clientPointVersion = sU16(qelOSCARFindTlv(tlvs, 0x19), record->clientPointVersion);
    record->clientBuild = sU16(qelOSCARFindTlv(tlvs, 0x1A), record->clientBuild);
    if (const QELProxyOSCARTlv* tlv = qelOSCARFindTlv(tlvs, 0x14); tlv != nullptr && tlv->length == 4)
        record->distributionNumber = QELEndianToUInt32(0, tlv->value);
}

QELError sLoginRequest(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    if (const QELError err = sLoadReplyTlvs(context, command))
        return err;
    QELProxyOSCARAuthLock lock;
    if (!lock.locked())
        return kQELError_LockFailed;
    QELProxyOSCARAuthData* record = qelOSCARConnectionLogin(context);
    if (record == nullptr)
        return kQELError_OutOfMemory;
    QELError err = kQELError_NoErr;
    if (const QELProxyOSCARTlv* name = qelOSCARFindTlv(command->tlvs, 1))
        err = qelOSCARTakeScreenName(context, record, name->value, name->length);
    sClientFields(record, command->tlvs);
    const QELError released = lock.Release();
    return err != kQELError_NoErr ? err : released;
}

// E-mail and cookie into the record; the record enters the chain once.
QELError sKeepLogin(QELProxyContext* context, QELProxyOSCARAuthData* record, QELProxyOSCARTlv* tlvs)
{
    if (const QELProxyOSCARTlv* email = qelOSCARFindTlv(tlvs, 0x11)) {
        if (const QELError err = qelOSCARReplaceText(record->emailAddress, email))
            return err;
    }
    if (const QELProxyOSCARTlv* cookie = qelOSCARFindTlv(tlvs, 6)) {
        if (const QELError err = qelOSCARReplaceBytes(record->cookie, &record->cookieLength, cookie))
            return err;
        qelOSCAREnterChain(context, record);
    }
    return kQELError_NoErr;
}

} // namespace

QELError sParseAuthorizationService(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    switch (command->snac->subtype) {
    case 0x0002: return sLoginRequest(context, command);
    case 0x0003: return sHandleAuthLoginReply(context, command);
    default: return kQELError_NoErr;
    }
}

QELError sHandleAuthLoginReply(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    for (int pass = 0;; ++pass) {
        if (const QELError err = sLoadReplyTlvs(context, command))
            return err;
        // A failed login is forwarded and leaves nothing behind.
        if (qelOSCARFindTlv(command->tlvs, 8) != nullptr)
            return kQELError_NoErr;
        bool rewritten = false;
        if (pass == 0) {
            if (const QELError err = qelOSCARPointAtPort5190(context, command,
                                                             qelOSCARFindTlv(command->tlvs, 5), &rewritten))
                return err;
        }
        if (!rewritten)
            break;
        if (const QELError err = qelOSCARReparse(context, command))
            return err;
    }
    QELProxyOSCARAuthLock lock;
    if (!lock.locked())
        return kQELError_LockFailed;
    QELProxyOSCARAuthData* record = qelOSCARConnectionLogin(context);
    if (record == nullptr)
        return kQELError_OutOfMemory;
    QELError err = sKeepLogin(context, record, command->tlvs);
    if (err == kQELError_NoErr) {
        if (const QELProxyOSCARTlv* name = qelOSCARFindTlv(command->tlvs, 1))
            err = qelOSCARTakeScreenName(context, record, name->value, name->length);
    }
    qelProxyIMLog(context, 4, 1, QELProxyOSCARPart(context)->im.ownScreenName, record->clientIDString);
    const QELError released = lock.Release();
    return err != kQELError_NoErr ? err : released;
}

QELError sHandleTritonAuthResponse(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    const u8* bytes = command->bytes->bytes;
    const u32 data = qelOSCARSnacDataOffset(command);
    const u32 end = qelOSCARPayloadEnd(command);
    if (data + 3 > end)
        return kQELError_NoErr;
    const u32 nameLength = bytes[data + 2];
    const u32 name = data + 3;
    const bool nameInside = name + nameLength <= end;
    // The chain after the name and one more byte, to the payload's end.
    const u32 chain = name + nameLength + 1;
    if (const QELError err = qelOSCARLoadTlvs(context, command, chain, end > chain ? end - chain : 0))
        return err;
    QELProxyOSCARAuthLock lock;
    if (!lock.locked())
        return kQELError_LockFailed;
    QELProxyOSCARAuthData* record = qelOSCARConnectionLogin(context);
    if (record == nullptr)
        return kQELError_OutOfMemory;
    QELError err = kQELError_NoErr;
    if (nameInside)
        err = qelOSCARTakeScreenName(context, record, bytes + name, nameLength);
    if (err != kQELError_NoErr || qelOSCARFindTlv(command->tlvs, 8) != nullptr) {
        const QELError released = lock.Release();
        return err != kQELError_NoErr ? err : released;
    }
    err = sKeepLogin(context, record, command->tlvs);
    qelProxyIMLog(context, 4, 1, QELProxyOSCARPart(context)->im.ownScreenName,
                  record->emailAddress != nullptr ? record->emailAddress : "unknown",
                  record->clientIDString);
    const QELError released = lock.Release();
    return err != kQELError_NoErr ? err : released;
}
