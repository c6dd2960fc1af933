// QELProxyMailContext: the record behind the core's context header that
// begins every SMTP, POP3, IMAP4, IMAP4b and MsgWorkOnly context, and the
// routines that fill and release it. Internal to the library: the protocol
// modules and the object-based IMAP proxy include it, hosts never see it.
#pragma once

#include <pthread.h>

#include "QELproxy.h"
#include "core/buffers/byte_window.h"
#include "core/service/proxy_context.h"
#include "core/text/traffic_guard.h"

constexpr u32 kQELProxyMailOutputBufferSize = 8192;

// Pending bytes toward one side (sent by the output layer).
struct QELProxyMailOutputBuffer {
    u32 used;
    u8 bytes[kQELProxyMailOutputBufferSize];
};

// TLS option values, toward either side. Anything else a host passes is
// stored as require: the sessions test "is 3" and "is not 1".
constexpr u8 kQELProxyMailTLS_DontAllow = 1;
constexpr u8 kQELProxyMailTLS_Allow = 2;
constexpr u8 kQELProxyMailTLS_Require = 3;

// The protocol loop ends when `state` holds this.
constexpr u8 kQELProxyMailStateClosing = 255;

constexpr u32 kQELProxyMailDefaultMaxMessageSize = 0x1400000;  // 20 MiB
constexpr u32 kQELProxyMailMinMaxMessageSize = 0x10000;        // 64 KiB
constexpr u64 kQELProxyMailWindowSize = 0x10000;               // 64 KiB at creation
constexpr u64 kQELProxyMailWindowMaximum = 0x6400000;          // 100 MiB until the host sets a size

struct QELProxyMailContext {
    QELProxyContext header;
    u8 state;              // the protocol module's session state; 255: closing
    u8 stateReserved[3];   // the rest of the state's 32-bit slot, cleared with it
    QELOptionList* additionalEncodeOptions; // owned; none by default
    QELOptionList* additionalDecodeOptions; // owned; none by default
    u8 tlsWithServer;
    u8 tlsWithClient;
    u8 serverConnected;    // the server's greeting was accepted and the link holds
    u8 serverIsGateway;    // the greeting carried the gateway's marker
    u8 tlsUpWithServer;
    u8 tlsUpWithClient;
    u32 maxMessageSize;    // bytes
    u32 serverAddress;     // IPv4, host order; 0 until set
    u16 serverPort;        // 0 until set
    char* hostName;        // owned, malloc'ed; announced in greetings and headers
    const u8* userName;    // not owned: points into the protocol's login data
    u32 userNameLength;
    char* accountGUID;     // owned, malloc'ed
    QELProxyData* clientData; // read window of side 1
    QELProxyData* serverData; // read window of side 3
    QELProxyMailOutputBuffer clientOutput; // toward the client (direction 2)
    QELProxyMailOutputBuffer serverOutput; // toward the server (direction 4)
    u32 flushIntervalMs;   // 0: flush only when full or asked
    u32 firstUnflushedMs;  // 0: nothing waits for a delayed flush
    // The credential classifier of this context's log entries: fed once
    // with every byte read from either side and sent toward the server while
    // data are logged, told what it missed otherwise.
    QELTrafficGuard trafficGuard;
    u8 credentialMark;     // set around a credential the classifier cannot see
    // Held by the connection's thread while it works, let go around its
    // waits for a peer (mail_run_lock.h); none unless the protocol has one.
    pthread_mutex_t* runLock;
    // The side (1 client, 3 server) whose line last outgrew the line bound
    // (mail_line_end.h); 0 when none did.
    u8 longLineSide;
};

// Fills the mail part of a zero-filled context whose header the core has set:
// defaults, the machine's name and both read windows (in wipe mode). -11999
// when a window
// or the name's copy cannot be made (nothing is left allocated). The
// new-context routine of MsgWorkOnly; every mail service's routine calls it
// first.
QELError QELProxyMailInitializeContextData(QELProxyContext* context);
// Releases what the record owns: both option lists, both windows, the host
// name and the account GUID; zeroes both output buffers and the classifier.
// The last call of every mail service's free-context routine.
void QELProxyMailFreeContextData(QELProxyContext* context);

// The read window of a side: 1 the client's, any other value the server's.
inline QELProxyData* QELProxyMailWindow(const QELProxyMailContext* mail, u8 side)
{
    return side == kQELProxyDirection_FromClient ? mail->clientData : mail->serverData;
}

// The mail record of a context that belongs to a mail service (SMTP, POP3,
// IMAP4, IMAP4b, MsgWorkOnly), else null: the handle and the record are the
// host's, and the contexts of other services are smaller records.
QELProxyMailContext* QELProxyMailContextOf(QELProxyContextRef context);
