// IMSP messages from the peer's proxy inside rendezvous: the exchange is
// answered, the first message of a Finish and the text of every Data are
// delivered to the client as ordinary messages, and messages the buddy's
// state does not allow are consumed without ending the connection.
#include <algorithm>
#include <cstring>

#include "core/service/proxy_context.h"
#include "im/buddy/im_log.h"
#include "im/buddy/key_text.h"
#include "im/imsp/imsp.h"
#include "im/oscar/oscar_banner.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_messages.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_service.h"

namespace {

constexpr u8 kFeatures[] = {'q', 'e', 'l'};

// One IMSP message being handled: who sent it, its body after the kind
// byte, and the session notice to raise once the list's lock is released.
struct Incoming {
    QELProxyContext* context;
    const char* sender; // normalized
    u32 requestID;      // the rendezvous'
    const u8* body;
    u32 length;
    u8 kind;
    u32 notice = 0; // none
};

void sKeyText(QELKeyDB* db, char (&text)[128])
{
    qelKeyIDText(qelFirstKeyOfKeyDB(db), text);
}

// Lexicographic order of two byte strings, a prefix first.
int sCompare(const u8* a, size_t aLength, const u8* b, size_t bLength)
{
    const int order = std::memcmp(a, b, std::min(aLength, bLength));
    if (order != 0)
        return order;
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

// The peer's key refused here: no message goes to that key, the peer's
// proxy is told, and a message this side held for the exchange is withheld.
QELError sRefuse(Incoming& in, QELProxyIMBuddy* buddy)
{
    if (const QELError err = qelClearBuddy(buddy))
        return err;
    buddy->state = kQELProxyIMState_PeerReset;
    buddy->peerKeyRefused = 1;
    return qelOSCARSendReset(in.context, in.sender);
}

// A message the state does not allow: consumed and logged; without a
// session of its own this side also sends a Reset so the peer re-keys.
QELError sNotAllowed(Incoming& in, QELProxyIMBuddy* buddy)
{
    const QELProxyIMState state = buddy->state;
    qelProxyIMLog(in.context, 2, kOSCARLog_MessageNotAllowed, in.sender, static_cast<int>(in.kind),
                  static_cast<int>(state));
    if (state == kQELProxyIMState_None || state == kQELProxyIMState_PeerReset)
        return qelOSCARSendReset(in.context, in.sender);
    return kQELError_NoErr;
}

// Delivers text to the client as an ordinary message from the peer.
QELError sDeliver(Incoming& in, const u8* text, u32 length)
{
    return sSendType1MsgToClient(in.context, in.sender, text, length, kFeatures, sizeof kFeatures,
                                 in.requestID, 0, 0, true);
}

// State 0 (or 4): read the Initiate and answer with a Respond.
QELError sAnswerInitiate(Incoming& in, QELProxyIMBuddy* buddy)
{
    const QELError decoded = qelDecodeInitiate(in.context, buddy, in.body, in.length, nullptr, nullptr);
    if (qelOSCARKeyRefused(decoded))
        return sRefuse(in, buddy);
    if (decoded != kQELError_NoErr)
        return decoded;
    char keyText[128];
    if (buddy->peerKeyDB != nullptr) {
        buddy->peerKeyRefused = 0; // the host approved the key it was shown
        sKeyText(buddy->peerKeyDB, keyText);
        qelProxyIMLog(in.context, 4, 26, in.sender, keyText);
    }
    OSCARSdkBlock respond;
    const QELError made = qelGenerateIMSPRespond(in.context, buddy, &respond.bytes,
                                                 &respond.length, 0);
    if (qelOSCARKeyRefused(made))
        return sRefuse(in, buddy);
    if (made != kQELError_NoErr)
        return made;
    if (const QELError err = sSendType2IMSPMsgThroughServer(in.context, in.sender, respond.bytes,
                                                            respond.length, 0, 0, 0, 0, false))
        return err;
    // The answering side's first Data carries the banner.
    buddy->bannerSent = 0;
    sKeyText(QELProxyIMPart(in.context)->ownKeyDB, keyText);
    qelProxyIMLog(in.context, 4, 23, in.sender, keyText);
    return kQELError_NoErr;
}

// Both sides sent an Initiate: the side whose own name (then own initiator
// key block) is lower keeps its exchange; the other answers the peer's.
// 0 when this side keeps, 1 when it yields, -1 when the two are equal.
int sTieBreak(Incoming& in, const QELProxyIMBuddy* buddy)
{
    OSCARNormalizedName own;
    const char* ownName = QELProxyIMPart(in.context)->ownScreenName;
    own.text = sNormalizeAIMNick(in.context, ownName, sizeof(QELProxyIMContext::ownScreenName));
    const char* mine = own.text != nullptr ? own.text : "";
    int order = sCompare(reinterpret_cast<const u8*>(mine), std::strlen(mine),
                         reinterpret_cast<const u8*>(in.sender), std::strlen(in.sender));
    if (order == 0 && in.length >= 2)
        order = sCompare(buddy->initiatorKeyBlock, buddy->initiatorKeyBlockLength, in.body + 2,
                         in.length - 2u);
    return order < 0 ? 0 : (order > 0 ? 1 : -1);
}

QELError sInitiate(Incoming& in, QELProxyIMBuddy* buddy)
{
    // The peer initiating is what ends a rest in state 4.
    buddy->resetGaveUp = 0;
    if (buddy->state == kQELProxyIMState_PeerReset)
        buddy->state = kQELProxyIMState_None;
    if (buddy->state == kQELProxyIMState_Initiated && buddy->peerKey == 0) {
        const int outcome = sTieBreak(in, buddy);
        if (outcome == 0)
            return kQELError_NoErr; // the peer will answer this side's Initiate
        if (outcome == 1) {
            if (const QELError err = qelClearBuddy(buddy))
                return err;
            return sAnswerInitiate(in, buddy);
        }
    }
    if (buddy->state == kQELProxyIMState_None)
        return sAnswerInitiate(in, buddy);
    if (buddy->state == kQELProxyIMState_Established)
        in.notice = kOSCARNotice_ProtectionEnded;
    if (const QELError err = qelClearBuddy(buddy))
        return err;
    return qelOSCARSendReset(in.context, in.sender);
}

QELError sRespond(Incoming& in, QELProxyIMBuddy* buddy)
{
    if (buddy->state != kQELProxyIMState_Initiated)
        return sNotAllowed(in, buddy);
    const QELError decoded = qelDecodeRespond(in.context, buddy, in.body, in.length);
    if (qelOSCARKeyRefused(decoded))
        return sRefuse(in, buddy);
    if (decoded != kQELError_NoErr)
        return decoded;
    if (buddy->peerKey != 0) {
        buddy->peerKeyRefused = 0; // the host approved the key it was shown
        char keyText[128];
        sKeyText(buddy->peerKeyDB, keyText);
        qelProxyIMLog(in.context, 4, 24, in.sender, keyText);
    }
    return kQELError_NoErr;
}

QELError sFinish(Incoming& in, QELProxyIMBuddy* buddy)
{
    if (buddy->state != kQELProxyIMState_Responded)
        return sNotAllowed(in, buddy);
    OSCARSdkBlock first;
    if (const QELError err = qelDecodeIMSPFinish(in.context, buddy, in.body, in.length,
                                                 &first.bytes, &first.length))
        return err;
    OSCARSdkBlock bannered;
    if (const QELError err = qelOSCARAddConversationBanner(in.context, first.bytes, first.length,
                                                           &bannered.bytes, &bannered.length))
        return err;
    qelProxyIMLog(in.context, 4, 27, in.sender);
    if (const QELError err = sDeliver(in, bannered.bytes, bannered.length))
        return err;
    in.notice = kOSCARNotice_Protected;
    return kQELError_NoErr;
}

QELError sData(Incoming& in, QELProxyIMBuddy* buddy)
{
    if (buddy->state != kQELProxyIMState_Established)
        return sNotAllowed(in, buddy);
    OSCARSdkBlock text;
    if (const QELError err = qelDecodeIMSPSymmetricallyEncryptedMessage(
            in.context, buddy, in.body, in.length, &text.bytes, &text.length))
        return err;
    if (const QELError err = sDeliver(in, text.bytes, text.length))
        return err;
    qelProxyIMLog(in.context, 8, 29, static_cast<unsigned>(text.length), in.sender);
    return kQELError_NoErr;
}

QELError sReset(Incoming& in, QELProxyIMBuddy* buddy)
{
    // Neither Reset nor Initiate is tagged, so a Reset may be forged: the
    // next message in state 4 runs a fresh exchange rather than going out
    // in clear (the driver's rule).
    const bool established = buddy->state == kQELProxyIMState_Established;
    if (const QELError err = qelClearBuddy(buddy))
        return err;
    if (established)
        in.notice = kOSCARNotice_ProtectionEnded;
    buddy->state = kQELProxyIMState_PeerReset;
    qelProxyIMLog(in.context, 2, 30, in.sender);
    return kQELError_NoErr;
}

QELError sByKind(Incoming& in, QELProxyIMBuddy* buddy)
{
    switch (in.kind) {
    case kIMSPMessage_Initiate: return sInitiate(in, buddy);
    case kIMSPMessage_Respond: return sRespond(in, buddy);
    case kIMSPMessage_Finish: return sFinish(in, buddy);
    case kIMSPMessage_Data: return sData(in, buddy);
    case kIMSPMessage_Close:
        if (buddy->state != kQELProxyIMState_Established)
            return sNotAllowed(in, buddy);
        return qelDecodeIMSPClose(in.context, buddy, in.body, in.length);
    case kIMSPMessage_Reset: return sReset(in, buddy);
    default: return kQELError_BadParameters;
    }
}

} // namespace

QELError sHandleIncomingIMSPType2Message(QELProxyContext* context, QELProxyOSCARCmd* command,
                                         const QELProxyOSCARTlv* tlv5, const char* sender,
                                         const u8*, u16)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    u32 at = 0;
    u32 length = 0;
    if (!qelOSCARRendezvousServiceData(context, command, tlv5, &at, &length) || length == 0)
        return kQELError_NoErr;
    const u8* message = command->bytes->bytes + at;
    Incoming in{context, sender, command->snac->requestID, message + 1, length - 1u, message[0]};
    OSCARBuddyLookup lookup(oscar->im.buddyList, sender);
    QELProxyIMBuddy* buddy = lookup.get();
    // No Reset ever answers a Reset: two proxies that cannot protect would
    // bounce them for ever.
    const bool answer = in.kind != kIMSPMessage_Reset;
    if (buddy == nullptr) {
        lookup.Release();
        qelProxyIMLog(context, 2, 31, sender);
        return answer ? qelOSCARSendReset(context, sender) : kQELError_NoErr;
    }
    if (oscar->keysUsable == 0 || !(oscar->optionFlags & kOSCAROption_Protection)) {
        const QELError cleared = qelClearBuddy(buddy);
        lookup.Release();
        qelProxyIMLog(context, 2, 32, sender);
        if (cleared != kQELError_NoErr)
            return cleared;
        return answer ? qelOSCARSendReset(context, sender) : kQELError_NoErr;
    }
    if (in.kind > kIMSPMessage_Reset)
        return kQELError_BadParameters;
    const QELError result = sByKind(in, buddy);
    lookup.Release();
    if (result == kQELError_NoErr && in.notice != 0)
        qelOSCARSessionNotice(context, kOSCARStream_FLAP, in.notice, oscar->im.ownScreenName,
                              sender, 0);
    // The client never sees IMSP traffic.
    return result == kQELError_NoErr ? 2 : result;
}
