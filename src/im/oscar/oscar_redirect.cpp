// Family 1 of the login: the client's request for the BOS service, the
// server's redirects (to the buddy-icon service, or to a requested BOS) and
// the migration of a BOS connection to another server.
#include <cstring>

#include "core/text/byte_order.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_login_record.h"

namespace {

u32 sBudget(u32 payload, u32 before)
{
    return payload > before ? payload - before : 0;
}

// The request id as the 4-byte cookie of a service-request record.
void sRequestCookie(const QELProxyOSCARCmd* command, u8 (&cookie)[4])
{
    QELUInt32ToEndian(command->snac->requestID, 0, cookie);
}

QELError sIconRedirect(QELProxyContext* context, QELProxyOSCARCmd* command,
                       const QELProxyOSCARTlv* cookie)
{
    {
        QELProxyOSCARAuthLock lock;
        if (!lock.locked())
            return kQELError_LockFailed;
        QELProxyOSCARAuthData* record = qelOSCARConnectionLogin(context);
        if (record == nullptr)
            return kQELError_OutOfMemory;
        if (const QELError err = qelOSCARReplaceBytes(record->secondCookie,
                                                      &record->secondCookieLength, cookie))
            return err;
        if (const QELError err = lock.Release())
            return err;
    }
    bool rewritten = false;
    if (const QELError err = qelOSCARPointAtPort5190(context, command,
                                                     qelOSCARFindTlv(command->tlvs, 5), &rewritten))
        return err;
    return rewritten ? qelOSCARReparse(context, command) : kQELError_NoErr;
}

// The record made by the client's service request with this request id gets
// the new cookie, or goes without one.
QELError sBOSRedirect(QELProxyOSCARCmd* command, const QELProxyOSCARTlv* cookie)
{
    u8 requestID[4];
    sRequestCookie(command, requestID);
    QELProxyOSCARAuthLock lock;
    if (!lock.locked())
        return kQELError_LockFailed;
    QELProxyOSCARAuthData* record = authDataChain;
    while (record != nullptr &&
           !(record->cookieLength == 4 && QELCompareSecret(record->cookie, requestID, 4) == 0))
        record = record->next;
    QELError err = kQELError_NoErr;
    if (record != nullptr && cookie != nullptr) {
        err = qelOSCARReplaceBytes(record->cookie, &record->cookieLength, cookie);
    } else if (record != nullptr) {
        qelOSCARUnlink(authDataChain, record);
        qelFreeAuthData(record);
    }
    const QELError released = lock.Release();
    return err != kQELError_NoErr ? err : released;
}

} // namespace

QELError sHandleServiceRequest(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    const u32 payload = command->flap->payloadLength;
    if (const QELError err = qelOSCARLoadTlvs(context, command, qelOSCARSnacDataOffset(command) + 2,
                                              sBudget(payload, 12)))
        return err;
    const QELProxyOSCARTlv* name = qelOSCARFindTlv(command->tlvs, 1);
    if (name == nullptr || name->length == 0)
        return kQELError_NoErr;
    QELProxyOSCARAuthData* record = nullptr;
    if (const QELError err = qelNewAuthData(&record))
        return err;
    u8 requestID[4];
    sRequestCookie(command, requestID);
    record->screenName = reinterpret_cast<char*>(qelOSCARGlobalCopy(name->value, name->length));
    record->cookie = qelOSCARGlobalCopy(requestID, 4);
    record->cookieLength = 4;
    QELError err = record->screenName != nullptr && record->cookie != nullptr ? kQELError_NoErr
                                                                               : kQELError_OutOfMemory;
    if (err == kQELError_NoErr)
        err = qelOSCARNewLoginList(record, record->screenName);
    if (err == kQELError_NoErr)
        err = sInsertAuthData(record);
    if (err != kQELError_NoErr)
        qelFreeAuthData(record);
    return err;
}

QELError sHandleRedirect(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    const u32 payload = command->flap->payloadLength;
    if (const QELError err = qelOSCARLoadTlvs(context, command, qelOSCARSnacDataOffset(command),
                                              sBudget(payload, 26)))
        return err;
    const QELProxyOSCARTlv* family = qelOSCARFindTlv(command->tlvs, 0x0D);
    const QELProxyOSCARTlv* cookie = qelOSCARFindTlv(command->tlvs, 6);
    if (family == nullptr || family->length != 2)
        return kQELError_NoErr;
    switch (QELEndianToUInt16(0, family->value)) {
    case 0x0010: return cookie != nullptr ? sIconRedirect(context, command, cookie) : kQELError_NoErr;
    case 0x0001: return sBOSRedirect(command, cookie);
    default: return kQELError_NoErr;
    }
}

QELError sHandleMigration(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const u8* bytes = command->bytes->bytes;
    const u32 data = qelOSCARSnacDataOffset(command);
    const u32 end = qelOSCARPayloadEnd(command);
    if (data + 2 > end)
        return kQELError_NoErr;
    const u32 count = QELEndianToUInt16(0, bytes + data);
    const u32 chain = data + 2 + 2 * count;
    if (chain > end)
        return kQELError_NoErr;
    bool messaging = false;
    for (u32 i = 0; i < count; ++i)
        messaging |= QELEndianToUInt16(0, bytes + data + 2 + 2 * i) == 0x0004;
    if (!messaging)
        return kQELError_NoErr;
    if (const QELError err = qelOSCARLoadTlvs(context, command, chain, end - chain))
        return err;
    const QELProxyOSCARTlv* cookie = qelOSCARFindTlv(command->tlvs, 6);
    if (cookie == nullptr)
        return kQELError_NoErr;
    QELProxyOSCARAuthLock lock;
    if (!lock.locked())
        return kQELError_LockFailed;
    auto* record = static_cast<QELProxyOSCARAuthData*>(oscar->connectionRecord);
    QELError err = qelOSCARReplaceBytes(record->cookie, &record->cookieLength, cookie);
    // The record keeps a hold of its own for the next BOS connection.
    if (err == kQELError_NoErr && oscar->im.buddyList != nullptr)
        err = qelRecordHoldList(record->buddyList, oscar->im.buddyList);
    if (err == kQELError_NoErr) {
        // The connection ends unattached: it raises no notice and frees no
        // record; its list hold goes with its IM part.
        oscar->connectionRecord = nullptr;
        oscar->recordInChain = 0;
    }
    const QELError released = lock.Release();
    return err != kQELError_NoErr ? err : released;
}
