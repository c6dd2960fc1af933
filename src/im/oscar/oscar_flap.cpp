// FLAP channels: SNAC data, the older login reply, and the sign-on, which
// ties a BOS or icon-service connection to its login and fetches the user's
// key set once per login.
#include <cstring>
#include <string>

#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "im/buddy/im_context.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_service.h"

namespace {

// A cookie matches only in full: the same non-zero length and every byte.
bool sSameCookie(const u8* cookie, u32 length, const QELProxyOSCARTlv* tlv)
{
    return cookie != nullptr && length != 0 && length == tlv->length &&
           QELCompareSecret(cookie, tlv->value, length) == 0;
}

// Step 4: the host's key set for the login, copied into the own key database.
// Runs under the login chain's mutex; without a key set, `missing` receives
// the e-mail address for the log entry the caller writes after releasing it
// (a log entry takes the library's mutex, which a cleanup holds while it
// takes the chain's).
QELError sFetchKeySet(QELProxyContext* context, QELProxyOSCARAuthData* record, bool& missing,
                      std::string& email)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    QELProxyEvent event{};
    event.type = kQELProxyEvent_IMGetKeySet;
    event.context = context;
    event.data.imGetKeySet.ownScreenName = oscar->im.ownScreenName;
    event.data.imGetKeySet.emailAddress = record->emailAddress;
    const QELError answer =
        QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
    QELKeySet* hostSet = event.data.imGetKeySet.keySet;
    if (answer != kQELError_NoErr) {
        if (hostSet != nullptr)
            QELFreeKeySet(hostSet); // ours to free on every path
        return answer;
    }
    if (oscar->im.ownKeySet != nullptr) {
        QELFreeKeySet(oscar->im.ownKeySet);
        oscar->im.ownKeySet = nullptr;
    }
    if (hostSet == nullptr) {
        oscar->keysUsable = 0;
        missing = true;
        email = record->emailAddress != nullptr ? record->emailAddress : "";
        return kQELError_NoErr;
    }
    const QELError copied = QELCopyKeys(hostSet, oscar->im.ownKeyDB, &oscar->im.ownKeySet);
    QELFreeKeySet(hostSet);
    return copied;
}

} // namespace

QELError sSignOn(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const u32 payload = command->flap->payloadLength;
    // The whole chain after the u32 version: the channel has no SNAC header.
    if (const QELError err = qelOSCARLoadTlvs(context, command, kOSCARFlapHeaderSize + 4, payload - 4))
        return err;
    const QELProxyOSCARTlv* cookie = qelOSCARFindTlv(command->tlvs, 6);
    if (cookie == nullptr || oscar->kind == kOSCARKind_BOS || oscar->kind == kOSCARKind_IconService)
        return kQELError_BadParameters;
    if (qelOSCARLockChain(&s_mutexAuthData) != 0)
        return kQELError_LockFailed;
    QELProxyOSCARAuthData* found = nullptr;
    u32 kind = kOSCARKind_New;
    for (QELProxyOSCARAuthData* record = authDataChain; record != nullptr && found == nullptr;
         record = record->next) {
        if (sSameCookie(record->cookie, record->cookieLength, cookie))
            kind = kOSCARKind_BOS;
        else if (sSameCookie(record->secondCookie, record->secondCookieLength, cookie))
            kind = kOSCARKind_IconService;
        else
            continue;
        found = record;
    }
    QELError err = kQELError_NoErr;
    if (found != nullptr) {
        if (kind == kOSCARKind_BOS && oscar->keysUsable &&
            (oscar->optionFlags & kOSCAROption_Protection))
            qelOSCARSessionNotice(context, kQELProxyService_OSCAR, kOSCARNotice_Begins,
                                  found->screenName, nullptr, 0);
        oscar->kind = kind;
        if (found->screenName != nullptr)
            qelOSCARSetOwnName(context, found->screenName, 63);
        if (oscar->im.buddyList == nullptr && found->buddyList != nullptr)
            err = qelAttachBuddyList(context, found->buddyList);
        // The icon service only borrows the login: it keeps no pointer to a
        // record the BOS connection frees.
        if (kind == kOSCARKind_BOS) {
            oscar->connectionRecord = found;
            oscar->recordInChain = 1;
        }
    }
    bool missing = false;
    std::string email;
    if (err == kQELError_NoErr && kind == kOSCARKind_BOS)
        err = sFetchKeySet(context, found, missing, email);
    if (qelOSCARUnlockChain(&s_mutexAuthData) != 0 && err == kQELError_NoErr)
        err = kQELError_LockFailed;
    if (missing)
        _qelProxyLogCritical(context, "Unable to find valid keyset for %s : %s",
                             oscar->im.ownScreenName, email.c_str());
    return err;
}

QELError sParseFLAP(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    if (command->flap == nullptr)
        return kQELError_BadParameters;
    const u16 payload = command->flap->payloadLength;
    switch (command->flap->channel) {
    case 2:
        if (const QELError err = sLoadSnac(context, command))
            return err;
        return sParseSNAC(context, command);
    case 4: return payload >= 257 ? sHandleAuthLoginReply(context, command) : kQELError_NoErr;
    case 1: return payload >= 257 ? sSignOn(context, command) : kQELError_NoErr;
    default: return kQELError_NoErr;
    }
}
