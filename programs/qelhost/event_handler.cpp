// Hands each event to its answer; events that no answer handles yet are
// logged and answered 0.
#include "qelhost/event_handler.h"

#include "qelhost/im_answers.h"
#include "qelhost/imap_cache_store.h"
#include "qelhost/im_peer_key_answer.h"
#include "qelhost/io_answers.h"
#include "qelhost/peer_answers.h"
#include "qelhost/processing_answers.h"
#include "qelhost/session_answers.h"
#include "qelhost/store_and_proxy_files.h"
#include "qelhost/stored_answers.h"
#include "qelhost/tls_answers.h"

namespace qelhost {
namespace {

QELError sAnswerQuietly(Connection& connection, const QELProxyEvent& event)
{
    switch (event.type) {
    case kQELProxyEvent_BeginStream:
        connection.log(LogLevel::Debug, "stream begins");
        return kQELError_NoErr;
    case kQELProxyEvent_EndStream:
        connection.log(LogLevel::Debug, "stream ends");
        return kQELError_NoErr;
    case kQELProxyEvent_Scan:            // no scanner: bytes untouched
    case kQELProxyEvent_Protocol:        // qelhost never takes a message over
    case kQELProxyEvent_InboundMessage:  // `handled` stays 0
        return kQELError_NoErr;
    case kQELProxyEvent_MessageHeaders:
        // Read only; the message itself never reaches the log.
        connection.log(LogLevel::Debug, "message headers, direction %u",
                       unsigned{event.data.messageHeaders.direction});
        return kQELError_NoErr;
    default:
        connection.log(LogLevel::Standard, "unhandled event %u", unsigned{event.type});
        return kQELError_NoErr;
    }
}

} // namespace

QELError HandleProxyEvent(QELProxyEvent* event, void* user)
{
    if (event == nullptr || user == nullptr)
        return kQELError_NoErr; // a probe context: nothing runs on it
    Connection& connection = *static_cast<Connection*>(user);
    switch (event->type) {
    case kQELProxyEvent_Read: return AnswerRead(connection, *event);
    case kQELProxyEvent_Write: return AnswerWrite(connection, *event);
    case kQELProxyEvent_Select: return AnswerSelect(connection, *event);
    case kQELProxyEvent_ServerConnected: return AnswerServerConnected(connection, *event);
    case kQELProxyEvent_StartTLS: return AnswerStartTLS(connection, *event);
    case kQELProxyEvent_Authentication: return AnswerAuthentication(connection, *event);
    case kQELProxyEvent_RequestCookie: return AnswerRequestCookie(connection, *event);
    case kQELProxyEvent_ServerCookie: return AnswerServerCookie(connection, *event);
    case kQELProxyEvent_Error: return AnswerError(connection, *event);
    case kQELProxyEvent_SDKEvent: return AnswerSDKEvent(connection, *event);
    case kQELProxyEvent_MessageSummary: return AnswerMessageSummary(connection, *event);
    case kQELProxyEvent_ProcessMessage: return AnswerProcessMessage(connection, *event);
    case kQELProxyEvent_StoredMessage: return AnswerStoredMessage(connection, *event);
    case kQELProxyEvent_IMPoll: return AnswerIMPoll(connection, *event);
    case kQELProxyEvent_SMTPSaveStatus:
    case kQELProxyEvent_SMTPBounce: return AnswerStoreAndProxyEvent(*event);
    case kQELProxyEvent_SMTPProgress: {
        const QELProxySMTPProgressEvent& progress = event->data.smtpProgress;
        connection.log(LogLevel::Debug, "progress: phase %u, %u%%, store-and-proxy %u",
                       unsigned{progress.phase}, unsigned{progress.percent},
                       unsigned{progress.storeAndProxy});
        return kQELError_NoErr;
    }
    case kQELProxyEvent_Cache: {
        IMAPCacheStore* store = connection.settings().cacheStore;
        if (store == nullptr)
            return kQELError_UserAbort; // nothing kept: no secrets are made
        return store->answer(*event, connection.cacheAccount());
    }
    case kQELProxyEvent_IMGetKeySet: return AnswerIMGetKeySet(connection, *event);
    case kQELProxyEvent_IMUnknownStream: return AnswerIMUnknownStream(connection, *event);
    case kQELProxyEvent_IMPassphrase: return AnswerIMPassphrase(connection, *event);
    case kQELProxyEvent_IMLog: return AnswerIMLog(connection, *event);
    case kQELProxyEvent_IMSessionNotice: return AnswerIMSessionNotice(connection, *event);
    case kQELProxyEvent_IMBuddyIcon: return AnswerIMBuddyIcon(connection, *event);
    case kQELProxyEvent_IMPeerKey: return AnswerIMPeerKey(connection, *event);
    case kQELProxyEvent_IMDirectConnectPort: return AnswerIMDirectConnectPort(connection, *event);
    case kQELProxyEvent_IMDirectConnectAccept:
        return AnswerIMDirectConnectAccept(connection, *event);
    case kQELProxyEvent_IMDirectConnectCancel:
        return AnswerIMDirectConnectCancel(connection, *event);
    case kQELProxyEvent_IMDirectConnectPacket:
        return AnswerIMDirectConnectPacket(connection, *event);
    case kQELProxyEvent_IMRendezvous: return AnswerIMRendezvous(connection, *event);
    default: return sAnswerQuietly(connection, *event);
    }
}

} // namespace qelhost
