// The connection's login record and the copies the login handlers make.
#include "im/oscar/oscar_login_record.h"

#include <algorithm>
#include <cstring>

#include "core/text/buffer_scan.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"

namespace {

bool sInChain(const QELProxyOSCARAuthData* record)
{
    for (const QELProxyOSCARAuthData* r = authDataChain; r != nullptr; r = r->next)
        if (r == record)
            return true;
    return false;
}

} // namespace

QELProxyOSCARAuthLock::QELProxyOSCARAuthLock() : fLocked(qelOSCARLockChain(&s_mutexAuthData) == 0) {}

QELProxyOSCARAuthLock::~QELProxyOSCARAuthLock()
{
    if (fLocked)
        qelOSCARUnlockChain(&s_mutexAuthData);
}

QELError QELProxyOSCARAuthLock::Release()
{
    fLocked = false;
    return qelOSCARUnlockChain(&s_mutexAuthData) == 0 ? kQELError_NoErr : kQELError_LockFailed;
}

QELProxyOSCARAuthData* qelOSCARConnectionLogin(QELProxyContext* context)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    auto* record = static_cast<QELProxyOSCARAuthData*>(oscar->connectionRecord);
    // A record this connection entered may have been taken and freed by its
    // BOS connection since: compare addresses only, never read it.
    if (record != nullptr && oscar->recordInChain && !sInChain(record)) {
        record = nullptr;
        oscar->connectionRecord = nullptr;
        oscar->recordInChain = 0;
    }
    if (record == nullptr && qelNewAuthData(&record) == kQELError_NoErr) {
        oscar->connectionRecord = record;
        oscar->recordInChain = 0;
    }
    return record;
}

void qelOSCAREnterChain(QELProxyContext* context, QELProxyOSCARAuthData* record)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (oscar->recordInChain)
        return;
    qelOSCARAppend(authDataChain, record);
    oscar->recordInChain = 1;
}

QELError qelOSCARReplaceBytes(u8*& field, u32* length, const QELProxyOSCARTlv* tlv)
{
    u8* copy = qelOSCARGlobalCopy(tlv->value, tlv->length);
    if (copy == nullptr)
        return kQELError_OutOfMemory;
    QELFreeData(field); // wiped: it may be a cookie
    field = copy;
    if (length != nullptr)
        *length = tlv->length;
    return kQELError_NoErr;
}

QELError qelOSCARReplaceText(char*& field, const QELProxyOSCARTlv* tlv)
{
    u8* bytes = reinterpret_cast<u8*>(field);
    const QELError err = qelOSCARReplaceBytes(bytes, nullptr, tlv);
    field = reinterpret_cast<char*>(bytes);
    return err;
}

QELError qelOSCARTakeScreenName(QELProxyContext* context, QELProxyOSCARAuthData* record,
                                const u8* name, u32 length)
{
    // No empty screen name enters a record or a list.
    if (length == 0 || record->screenName != nullptr)
        return kQELError_NoErr;
    record->screenName = reinterpret_cast<char*>(qelOSCARGlobalCopy(name, length));
    if (record->screenName == nullptr)
        return kQELError_OutOfMemory;
    qelOSCARSetOwnName(context, record->screenName, 63);
    if (record->buddyList != nullptr)
        return kQELError_NoErr;
    return qelOSCARNewLoginList(record, QELProxyOSCARPart(context)->im.ownScreenName);
}

QELError qelOSCARPointAtPort5190(QELProxyContext* context, QELProxyOSCARCmd* command,
                                 const QELProxyOSCARTlv* address, bool* rewritten)
{
    *rewritten = false;
    if (address == nullptr || address->length > 254)
        return kQELError_NoErr;
    const u8* begin = address->value;
    const u8* colon = nullptr;
    for (const u8* p = begin; p < begin + address->length; ++p)
        if (*p == ':')
            colon = p; // the last one: an IPv6 literal holds others
    if (colon == nullptr)
        return kQELError_NoErr;
    const u32 after = static_cast<u32>(begin + address->length - (colon + 1));
    if (bufftoul(colon + 1, after, nullptr, 10) == 5190)
        return kQELError_NoErr;
    const u32 host = static_cast<u32>(colon - begin);
    u8 text[254 + 5];
    std::memcpy(text, begin, host);
    std::memcpy(text + host, ":5190", 5);
    QELProxyOSCARTlv* tlv = const_cast<QELProxyOSCARTlv*>(address);
    if (const QELError err = sChangeTlvData(context, command, tlv, text, host + 5))
        return err;
    *rewritten = true;
    return kQELError_NoErr;
}

QELError qelOSCARReparse(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    command->bytes->position = 0;
    if (const QELError err = sLoadFlap(context, command))
        return err;
    if (command->flap->channel == 2)
        return sLoadSnac(context, command);
    return kQELError_NoErr;
}
