// The key-exchange driver: a client's message to a listed peer goes out as
// IMSP Data once a session is established; without one, the driver sends an
// Initiate and waits in a nested loop until the peer's proxy answers, then
// sends the held message in the Finish. After a Reset the peer's proxy may
// still hold the session that Reset did not come from; it answers our
// Initiate with a Reset of its own and is then ready, so that exchange is
// tried once more before the message goes out in clear. While this side
// refuses the peer's key, nothing goes out in clear: each message runs an
// exchange (the host is asked again) and is withheld unless it succeeds.
#include "core/service/proxy_context.h"
#include "im/buddy/im_log.h"
#include "im/buddy/key_text.h"
#include "im/imsp/imsp.h"
#include "im/imsp/imsp_constants.h"
#include "im/oscar/oscar_banner.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_exchange_wait.h"
#include "im/oscar/oscar_messages.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_service.h"

namespace {

// The client's message the driver holds, and where it came from.
struct Held {
    QELProxyContext* context;
    QELProxyOSCARCmd* command;
    const char* peer;
    const u8* message;
    u32 length;
    u32 requestID;
    u32 cookieHigh;
    u32 cookieLow;
    bool ackWanted;
};

void sOwnKeyText(QELProxyContext* context, char (&text)[128])
{
    qelKeyIDText(qelFirstKeyOfKeyDB(QELProxyIMPart(context)->ownKeyDB), text);
}

QELError sSendInitiate(const Held& held, QELProxyIMBuddy* buddy)
{
    OSCARSdkBlock message;
    if (const QELError err = qelGenerateIMSPInitiate(held.context, buddy, &message.bytes,
                                                     &message.length, 0, kIMSPVersionMajor,
                                                     kIMSPVersionMinor))
        return err;
    if (const QELError err = sSendType2IMSPMsgThroughServer(held.context, held.peer, message.bytes,
                                                            message.length, 0, 0, 0, 0, false))
        return err;
    char keyText[128];
    sOwnKeyText(held.context, keyText);
    qelProxyIMLog(held.context, 4, 25, held.peer, keyText);
    return kQELError_NoErr;
}

// The message as Data; the first one of the side that answered the exchange
// carries the banner. The lock is released before the acknowledgement.
QELError sSendData(const Held& held, OSCARBuddyLookup& lookup)
{
    QELProxyIMBuddy* buddy = lookup.get();
    OSCARSdkBlock bannered;
    const bool addBanner = buddy->bannerSent == 0;
    if (addBanner) {
        if (const QELError err = qelOSCARAddConversationBanner(
                held.context, held.message, held.length, &bannered.bytes, &bannered.length))
            return err;
    }
    OSCARSdkBlock data;
    if (const QELError err = qelGenerateIMSPSymmetricallyEncryptedMessage(
            held.context, buddy, addBanner ? bannered.bytes : held.message,
            addBanner ? bannered.length : held.length, &data.bytes, &data.length))
        return err;
    if (const QELError err = sSendType2IMSPMsgThroughServer(
            held.context, held.peer, data.bytes, data.length, 0, held.requestID, held.cookieHigh,
            held.cookieLow, false))
        return err;
    if (addBanner)
        buddy->bannerSent = 1;
    lookup.Release();
    qelProxyIMLog(held.context, 8, 28, static_cast<unsigned>(held.length), held.peer);
    return held.ackWanted ? sSendFakeServerMsgAck(held.context, held.command) : kQELError_NoErr;
}

// The exchange ends here without a message to the peer: the buddy rests in
// state 4 and the peer's proxy is told.
QELError sRefuse(const Held& held, QELProxyIMBuddy* buddy)
{
    if (const QELError err = qelClearBuddy(buddy))
        return err;
    buddy->state = kQELProxyIMState_PeerReset;
    buddy->peerKeyRefused = 1;
    return qelOSCARSendReset(held.context, held.peer);
}

// The held message in the Finish: the session is established.
QELError sSendFinish(const Held& held, OSCARBuddyLookup& lookup, OSCARExchangeOutcome* outcome)
{
    QELProxyIMBuddy* buddy = lookup.get();
    if (buddy->peerKey == 0)
        return kQELError_Unknown;
    OSCARSdkBlock finish;
    const QELError made = qelGenerateIMSPFinish(held.context, buddy, held.message, held.length,
                                                &finish.bytes, &finish.length, 0);
    if (qelOSCARKeyRefused(made)) {
        outcome->state = kQELProxyIMState_PeerReset;
        outcome->withheld = true;
        return sRefuse(held, buddy);
    }
    if (made != kQELError_NoErr)
        return made;
    if (const QELError err = sSendType2IMSPMsgThroughServer(
            held.context, held.peer, finish.bytes, finish.length, 0, held.requestID,
            held.cookieHigh, held.cookieLow, false))
        return err;
    buddy->bannerSent = 1;
    outcome->state = buddy->state;
    lookup.Release();
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(held.context);
    qelProxyIMLog(held.context, 4, 27, held.peer);
    qelOSCARSessionNotice(held.context, kOSCARStream_FLAP, kOSCARNotice_Protected,
                          oscar->im.ownScreenName, held.peer, 0);
    if (held.ackWanted && outcome->state == kQELProxyIMState_Established)
        return sSendFakeServerMsgAck(held.context, held.command);
    return kQELError_NoErr;
}

// How one look at the buddy or one exchange ended: the message is dealt
// with (sent, or left to the caller as the outcome says), an exchange is
// under way, or the peer's proxy answered the Initiate with a Reset.
enum class Step { Done, Started, AnsweredByReset };

// Under the list's lock: what the message meets. A session takes it as
// Data; state 0, or state 4 unless two exchanges already met a Reset, starts
// an exchange (two attempts from state 4); a pending exchange leaves it to
// the caller. `again` is a second attempt: only state 4 goes on.
QELError sBegin(const Held& held, bool again, int& attempts, OSCARExchangeOutcome* outcome,
                Step& step)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(held.context);
    step = Step::Done;
    OSCARBuddyLookup lookup(oscar->im.buddyList, held.peer);
    QELProxyIMBuddy* buddy = lookup.get();
    if (buddy == nullptr) {
        outcome->state = kQELProxyIMState_PeerReset; // stopped announcing meanwhile
        return again ? kQELError_NoErr : kQELError_Unknown;
    }
    const QELProxyIMState state = buddy->state;
    const bool refused = buddy->peerKeyRefused != 0;
    outcome->state = state;
    outcome->withheld = refused;
    if (state == kQELProxyIMState_Established && !refused)
        return sSendData(held, lookup);
    const bool exchange = state == kQELProxyIMState_PeerReset
                              ? again || refused || buddy->resetGaveUp == 0
                              : state == kQELProxyIMState_None && !again;
    if (!exchange)
        return kQELError_NoErr; // pending, or declined: sent in clear unless refused
    if (oscar->exchangesWaiting >= kOSCARMaxPendingExchanges) {
        lookup.Release();
        qelProxyIMLog(held.context, 2, kOSCARLog_ExchangeNotCompleted, held.peer,
                      kOSCARExchange_TooManyPending);
        return kQELError_NoErr;
    }
    if (!again)
        attempts = state == kQELProxyIMState_PeerReset ? 2 : 1;
    if (const QELError err = qelClearBuddy(buddy))
        return err;
    if (const QELError err = sSendInitiate(held, buddy))
        return err;
    outcome->state = buddy->state;
    step = Step::Started;
    return kQELError_NoErr;
}

// After the Initiate: waits for the peer's proxy and finishes what it
// answered.
QELError sComplete(const Held& held, OSCARExchangeOutcome* outcome, Step& step)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(held.context);
    step = Step::Done;
    bool timedOut = false;
    if (const QELError err = qelOSCARWaitForPeer(held.context, held.peer, timedOut))
        return err;
    OSCARBuddyLookup lookup(oscar->im.buddyList, held.peer);
    QELProxyIMBuddy* buddy = lookup.get();
    if (buddy == nullptr) {
        outcome->state = kQELProxyIMState_PeerReset;
        return kQELError_NoErr;
    }
    outcome->withheld = buddy->peerKeyRefused != 0;
    if (timedOut) {
        // The next message tries again; a late answer finds no exchange.
        outcome->state = kQELProxyIMState_None;
        const QELError err = qelClearBuddy(buddy);
        lookup.Release();
        qelProxyIMLog(held.context, 2, kOSCARLog_ExchangeNotCompleted, held.peer,
                      kOSCARExchange_NoAnswer);
        return err;
    }
    outcome->state = buddy->state;
    switch (buddy->state) {
    case kQELProxyIMState_PeerReset:
        // A refusal of our own ends it; a Reset of the peer's may be tried again.
        if (!outcome->withheld)
            step = Step::AnsweredByReset;
        return kQELError_NoErr;
    case kQELProxyIMState_Established:
        // This side answered a simultaneous exchange: the message goes as Data
        // (an approved key has lifted any refusal).
        return outcome->withheld ? kQELError_NoErr : sSendData(held, lookup);
    case kQELProxyIMState_Initiated: return sSendFinish(held, lookup, outcome);
    default: return kQELError_NoErr; // cleared meanwhile: sent in clear unless refused
    }
}

// Two exchanges in a row met a Reset: until the peer initiates, messages
// follow state 4 without another attempt.
void sGiveUp(const Held& held)
{
    OSCARBuddyLookup lookup(QELProxyOSCARPart(held.context)->im.buddyList, held.peer);
    if (QELProxyIMBuddy* buddy = lookup.get();
        buddy != nullptr && buddy->state == kQELProxyIMState_PeerReset)
        buddy->resetGaveUp = 1;
}

} // namespace

QELError sDoKeyExchange(QELProxyContext* context, QELProxyOSCARCmd* command, const char* peer,
                        const u8* message, u32 length, u32 cookieHigh, u32 cookieLow,
                        bool ackWanted, OSCARExchangeOutcome* outcome)
{
    if (context == nullptr || command == nullptr || command->snac == nullptr || peer == nullptr ||
        outcome == nullptr || (message == nullptr && length != 0))
        return kQELError_BadParameters;
    *outcome = {};
    const Held held{context, command, peer, message, length, command->snac->requestID,
                    cookieHigh, cookieLow, ackWanted};
    int attempts = 1;
    for (int attempt = 1;; ++attempt) {
        Step step = Step::Done;
        if (const QELError err = sBegin(held, attempt > 1, attempts, outcome, step))
            return err;
        if (step == Step::Done)
            return kQELError_NoErr;
        if (const QELError err = sComplete(held, outcome, step))
            return err;
        if (step != Step::AnsweredByReset)
            return kQELError_NoErr;
        if (attempt >= attempts) {
            if (attempts > 1)
                sGiveUp(held);
            return kQELError_NoErr;
        }
    }
}
