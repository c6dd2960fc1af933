// The key-exchange driver: a client's message to a listed peer goes out as
// IMSP Data once a session is established; without one, the driver sends an
// Initiate and handles the connection's further commands (a nested loop,
// bounded in time and in number) until the peer's proxy answers, then sends
// the held message in the Finish.
#include <algorithm>
#include <chrono>

#include "core/service/event_dispatch.h"
#include "core/service/proxy_context.h"
#include "im/buddy/im_log.h"
#include "im/buddy/key_text.h"
#include "im/imsp/imsp.h"
#include "im/imsp/imsp_constants.h"
#include "im/oscar/oscar_banner.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_loop.h"
#include "im/oscar/oscar_messages.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_service.h"
#include "im/oscar/oscar_test_seams.h"

namespace {

u64 sNowMs()
{
    using namespace std::chrono;
    return static_cast<u64>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

u32 sWaitBound()
{
    if (QELimTestKeyExchangeWaitMs != nullptr) {
        if (const u32 shortened = QELimTestKeyExchangeWaitMs())
            return shortened;
    }
    return kOSCARKeyExchangeWaitMs;
}

void sOwnKeyText(QELProxyContext* context, char (&text)[128])
{
    qelKeyIDText(qelFirstKeyOfKeyDB(QELProxyIMPart(context)->ownKeyDB), text);
}

QELError sSendInitiate(QELProxyContext* context, QELProxyIMBuddy* buddy, const char* peer)
{
    OSCARSdkBlock message;
    if (const QELError err = qelGenerateIMSPInitiate(context, buddy, &message.bytes,
                                                     &message.length, 0, kIMSPVersionMajor,
                                                     kIMSPVersionMinor))
        return err;
    if (const QELError err = sSendType2IMSPMsgThroughServer(context, peer, message.bytes,
                                                            message.length, 0, 0, 0, 0, false))
        return err;
    char keyText[128];
    sOwnKeyText(context, keyText);
    qelProxyIMLog(context, 4, 25, peer, keyText);
    return kQELError_NoErr;
}

// The message as Data; the first one of the side that answered the exchange
// carries the banner.
QELError sSendData(QELProxyContext* context, QELProxyIMBuddy* buddy, const char* peer,
                   const u8* message, u32 length, u32 requestID, u32 cookieHigh, u32 cookieLow)
{
    OSCARSdkBlock bannered;
    const bool addBanner = buddy->bannerSent == 0;
    if (addBanner) {
        if (const QELError err = qelOSCARAddConversationBanner(context, message, length,
                                                               &bannered.bytes, &bannered.length))
            return err;
    }
    OSCARSdkBlock data;
    if (const QELError err = qelGenerateIMSPSymmetricallyEncryptedMessage(
            context, buddy, addBanner ? bannered.bytes : message,
            addBanner ? bannered.length : length, &data.bytes, &data.length))
        return err;
    if (const QELError err = sSendType2IMSPMsgThroughServer(context, peer, data.bytes, data.length,
                                                            0, requestID, cookieHigh, cookieLow,
                                                            false))
        return err;
    if (addBanner)
        buddy->bannerSent = 1;
    qelProxyIMLog(context, 8, 28, static_cast<unsigned>(length), peer);
    return kQELError_NoErr;
}

// The exchange ends here without a message to the peer: the buddy rests in
// state 4 and the peer's proxy is told.
QELError sRefuse(QELProxyContext* context, QELProxyIMBuddy* buddy, const char* peer)
{
    if (const QELError err = qelClearBuddy(buddy))
        return err;
    buddy->state = kQELProxyIMState_PeerReset;
    buddy->peerKeyRefused = 1;
    return qelOSCARSendReset(context, peer);
}

enum class Wait { Readable, NotYet, Over };

// Asks the host to wait for a readable side up to the deadline. Over when
// the deadline has passed with none readable, or the host's answer ends the
// wait.
Wait sWaitReadable(QELProxyContext* context, u64 deadline)
{
    const u64 now = sNowMs();
    if (now >= deadline)
        return Wait::Over;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Select;
    event.context = context;
    event.data.select.direction = static_cast<QELProxyDirection>(0);
    event.data.select.timeout = static_cast<u32>(std::min<u64>(deadline - now, 0xFFFFFFFFu));
    if (QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event) != 0)
        return Wait::Over;
    if (event.data.select.clientReadable != 0 || event.data.select.serverReadable != 0)
        return Wait::Readable;
    return sNowMs() >= deadline ? Wait::Over : Wait::NotYet;
}

// The nested loop: the connection's commands until the peer key is in, the
// buddy is gone or in state 0 or 4, a command fails (returned) or the
// deadline passes (timedOut).
QELError sRunNestedLoop(QELProxyContext* context, const char* peer, u64 deadline, bool& timedOut)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    for (;;) {
        {
            OSCARBuddyLookup lookup(oscar->im.buddyList, peer);
            const QELProxyIMBuddy* buddy = lookup.get();
            if (buddy == nullptr || buddy->peerKey != 0 ||
                buddy->state == kQELProxyIMState_None ||
                buddy->state == kQELProxyIMState_PeerReset)
                return kQELError_NoErr;
        }
        // Bytes pushed back start a command without waiting for the host.
        if (oscar->pushBack[0].length == 0 && oscar->pushBack[1].length == 0) {
            const Wait wait = sWaitReadable(context, deadline);
            if (wait == Wait::Over) {
                timedOut = true;
                return kQELError_NoErr;
            }
            if (wait == Wait::NotYet)
                continue;
        }
        if (const QELError err = sHandleClientCommand(context))
            return err;
    }
}

// Runs the nested loop as one more waiting driver of the connection; a
// nested driver never waits past the outer one's deadline.
QELError sWaitForPeer(QELProxyContext* context, const char* peer, bool& timedOut)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    u64 deadline = sNowMs() + sWaitBound();
    if (oscar->exchangesWaiting > 0 && oscar->exchangeDeadline < deadline)
        deadline = oscar->exchangeDeadline;
    const u64 outer = oscar->exchangeDeadline;
    oscar->exchangeDeadline = deadline;
    ++oscar->exchangesWaiting;
    const QELError err = sRunNestedLoop(context, peer, deadline, timedOut);
    --oscar->exchangesWaiting;
    oscar->exchangeDeadline = outer;
    return err;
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
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const u32 requestID = command->snac->requestID;
    {
        OSCARBuddyLookup lookup(oscar->im.buddyList, peer);
        QELProxyIMBuddy* buddy = lookup.get();
        if (buddy == nullptr)
            return kQELError_Unknown;
        if (buddy->state == kQELProxyIMState_Established) {
            QELError err = sSendData(context, buddy, peer, message, length, requestID, cookieHigh,
                                     cookieLow);
            outcome->state = buddy->state;
            lookup.Release();
            if (err == kQELError_NoErr && ackWanted)
                err = sSendFakeServerMsgAck(context, command);
            return err;
        }
        if (buddy->state != kQELProxyIMState_None) {
            outcome->state = buddy->state; // pending or declined: sent in clear
            return kQELError_NoErr;
        }
        if (oscar->exchangesWaiting >= kOSCARMaxPendingExchanges) {
            lookup.Release();
            qelProxyIMLog(context, 2, kOSCARLog_ExchangeNotCompleted, peer,
                          kOSCARExchange_TooManyPending);
            return kQELError_NoErr;
        }
        buddy->peerKey = 0;
        buddy->peerKeyRefused = 0;
        if (const QELError err = sSendInitiate(context, buddy, peer))
            return err;
    }
    bool timedOut = false;
    if (const QELError err = sWaitForPeer(context, peer, timedOut))
        return err;
    OSCARBuddyLookup lookup(oscar->im.buddyList, peer);
    QELProxyIMBuddy* buddy = lookup.get();
    if (timedOut) {
        // The next message tries again; a late answer finds no exchange.
        QELError err = buddy != nullptr ? qelClearBuddy(buddy) : kQELError_NoErr;
        lookup.Release();
        qelProxyIMLog(context, 2, kOSCARLog_ExchangeNotCompleted, peer, kOSCARExchange_NoAnswer);
        return err;
    }
    if (buddy == nullptr) {
        outcome->state = kQELProxyIMState_PeerReset;
        return kQELError_NoErr;
    }
    outcome->state = buddy->state;
    switch (buddy->state) {
    case kQELProxyIMState_PeerReset:
        outcome->withheld = buddy->peerKeyRefused != 0;
        return kQELError_NoErr;
    case kQELProxyIMState_Established: {
        // This side answered a simultaneous exchange: the message goes as Data.
        QELError err = sSendData(context, buddy, peer, message, length, requestID, cookieHigh,
                                 cookieLow);
        lookup.Release();
        if (err == kQELError_NoErr && ackWanted)
            err = sSendFakeServerMsgAck(context, command);
        return err;
    }
    case kQELProxyIMState_Initiated: break;
    default: return kQELError_NoErr; // cleared meanwhile: sent in clear
    }
    if (buddy->peerKey == 0)
        return kQELError_Unknown;
    OSCARSdkBlock finish;
    const QELError made = qelGenerateIMSPFinish(context, buddy, message, length, &finish.bytes,
                                                &finish.length, 0);
    if (qelOSCARKeyRefused(made)) {
        outcome->state = kQELProxyIMState_PeerReset;
        outcome->withheld = true;
        return sRefuse(context, buddy, peer);
    }
    if (made != kQELError_NoErr)
        return made;
    if (const QELError err = sSendType2IMSPMsgThroughServer(context, peer, finish.bytes,
                                                            finish.length, 0, requestID,
                                                            cookieHigh, cookieLow, false))
        return err;
    buddy->bannerSent = 1;
    outcome->state = buddy->state;
    lookup.Release();
    qelProxyIMLog(context, 4, 27, peer);
    qelOSCARSessionNotice(context, kOSCARStream_FLAP, kOSCARNotice_Protected,
                          oscar->im.ownScreenName, peer, 0);
    if (ackWanted && outcome->state == kQELProxyIMState_Established)
        return sSendFakeServerMsgAck(context, command);
    return kQELError_NoErr;
}
