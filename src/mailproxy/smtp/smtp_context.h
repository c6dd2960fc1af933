// QELProxySMTPContext: the SMTP proxy's connection record behind the common
// mail record, its transaction record and the states of a session. Internal
// to the SMTP folder.
#pragma once

#include "QELproxy.h"
#include "mailproxy/common/mail_context.h"

// Session states (the mail record's `state`).
enum : u8 {
    kQELProxySMTPState_NeedTLS = 1,   // TLS with the client required, not up yet
    kQELProxySMTPState_NeedEHLO = 2,
    kQELProxySMTPState_NeedAUTH = 3,  // a login is required and not done
    kQELProxySMTPState_Ready = 4,     // ready for MAIL
    kQELProxySMTPState_InMail = 5,    // MAIL accepted
};

// Client AUTH policy values.
enum : u8 {
    kQELProxySMTPAuth_DontAllow = 1,
    kQELProxySMTPAuth_Allow = 2,
    kQELProxySMTPAuth_AllowWithTLS = 3,
    kQELProxySMTPAuth_Require = 4,
};

constexpr u32 kQELProxySMTPDefaultKeepAlive = 42;
constexpr u32 kQELProxySMTPProgressInterval = 3;
constexpr u32 kQELProxySMTPKeyIDSize = 36;

// The transaction record (QELProxySMTPTransaction) is public: a host reads
// it through event 54 and the progress event.
static_assert(sizeof(*QELProxySMTPTransaction{}.keyIDs) == kQELProxySMTPKeyIDSize);

// Counters and timers of the message on its way to the server.
struct QELProxySMTPProgress {
    u32 recipientCount;
    u32 recipientsDone;
    u32 rcptSent;
    u32 encodeTotal;
    u32 encodeDone;
    u32 transmitTotal;      // bytes
    u32 transmitDone;       // bytes
    u32 nextProgressTime;   // seconds
    u32 progressInterval;   // seconds; 3 after each clearing
    u32 storeAndProxyTime;  // seconds; 0 = none
    u32 recipientsInFlight; // recipients riding on the send now on its way
    QELProxyEvent event;    // the progress event (0x20F), raised as it stands
};

struct QELProxySMTPContext {
    QELProxyMailContext mail;
    // What the server's EHLO reply offered; cleared before each EHLO.
    u8 server8BITMIME;
    u8 serverSTARTTLS;
    u8 serverPLAIN;
    u8 serverLOGIN;
    u8 serverCRAMMD5;
    u8 serverNTLM;
    u8 serverMSN;
    u8 serverDSN;
    u8 authOption;
    u8 mechanism;          // 0 until an AUTH succeeded, then 1 PLAIN .. 5 MSN
    QELProxyIMAP4AuthenticationData authData;
    u32 keepAliveSeconds;
    u32 lastServerActivity;
    char* clientDomain;    // owned; from EHLO or HELO
    u32 clientAddress;     // IPv4, host order; 0 = not given
    u8 replySent;          // the current command has had its final reply
    QELProxySMTPTransaction* transaction; // owned
    u32 delayedMessageID;
    const QELIOVec* outgoingData;         // the message DATA is sending now
    QELProxySMTPProgress progress;
    u32 maxTransfers;      // 0 = unlimited
    u32 usedTransfers;     // DATA commands seen
    u8 hostHandled;
    QELIOVec* replies;     // owned; reply texts lent to the host
    u8 proxyDirection;
    // Set while the host handles the DATA protocol event: the calls it may
    // make there write through the transaction and check their event here.
    struct QELProxySMTPDATAEventState* dataEvent;
    u8 streamUsed;         // filtered or replayed: a context carries one stream
    // Serialises the idle routine with the connection's thread (smtp_progress.h).
    pthread_mutex_t runLock;
    u8 runLockMade;
    u8 longLines;          // client lines over the line bound so far
};

// The SMTP record of a context of the SMTP row, else null (other services'
// contexts are smaller records).
QELProxySMTPContext* QELProxySMTPContextOf(QELProxyContextRef context);

// The host's AUTH option, read under the context's read lock as the host may
// change it from another thread while the session runs; "require" in the
// unlikely case that the lock fails, so that no client skips a login.
u8 QELProxySMTPAuthOptionNow(const QELProxySMTPContext* smtp);
