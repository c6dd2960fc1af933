/* Public interface of libQELproxy: the functions a host calls and the event
 * records it answers. Everything here is plain C with a fixed layout; no call
 * lets an exception escape.
 *
 * Threads. The host runs each connection on a thread of its own. A context,
 * and whatever its events point to, is used by one thread at a time: its
 * setters before the connection starts, then the thread inside
 * QELProxyFilterStream; QELProxyIdle may run on another thread (SMTP's at
 * any time, others' not during processing). Different contexts run on different
 * threads at once. The library-level calls (initialisation and cleanup, the
 * logging handler, tuning options, log levels, the journal path) may be made
 * from any thread; one compiled QELRegEx may be matched on many threads at
 * once.
 *
 * Handlers. A context's event handler is called synchronously on the thread
 * that runs the context. It may call back into the library for the event it
 * was given (the event's setters and accessors, the context's Peek calls,
 * log levels) but must not free or run that context. Cache events (66) come
 * on any session's thread while cache locks are held: their handler must not
 * call back into the cache. The logging handler is process-wide and is
 * called from whichever thread logs, one entry at a time under the library's
 * recursive mutex: it may call back into the library on that thread, and must
 * not wait for another thread that might log.
 *
 * Memory. What an event points to is lent for the handler call unless its
 * record says otherwise. "Standard allocator" is malloc and free; "SDK memory"
 * is QELNewData or QELNewSecureData, released with QELFreeData (QELsdk.h). */
#ifndef QEL_PROXY_H
#define QEL_PROXY_H

#include "QELtypes.h"
#include "QELerrors.h"

#include <stdarg.h>
#include <stddef.h>

QEL_BEGIN_DECLS

/* ---- Contexts and events ------------------------------------------------ */

/* The crypto layer's context; the host creates it, the proxy only borrows it. */
typedef struct QELContext QELContext;

/* Handle of one proxy context. */
typedef struct QELProxyContext* QELProxyContextRef;

typedef u32 QELProxyEventType;
enum {
    kQELProxyEvent_Log = 50
};

/* Log levels: an entry is delivered when its level is at or below the
 * effective level of its context. */
typedef u8 QELProxyLogLevel;
enum {
    kQELProxyLogLevel_None = 0,
    kQELProxyLogLevel_Critical = 1,
    kQELProxyLogLevel_Standard = 2,
    kQELProxyLogLevel_Debug = 3,
    kQELProxyLogLevel_DebugData = 4
};

/* Fields of a log event (type 50). The text is NUL-terminated, owned by the
 * library and valid only during the handler call; `length` excludes any
 * trailing CR LF pairs. */
typedef struct QELProxyLogEvent {
    u32 reserved;
    const char* text;
    u32 length;
    u8 level;
} QELProxyLogEvent;

/* ---- I/O vectors ---------------------------------------------------------- */

/* A message handed out by the library: an ordered list of byte segments,
 * each either a reference to bytes someone else owns or a buffer the vector
 * owns. Create, claim and free a vector only through QELNewIOVec,
 * QELIOVecClaimData and QELFreeIOVec; a host may read `count` and `items` to
 * write the segments without a copy, and must not change the record. */
typedef struct QELIOVecItem {
    const u8* data;
    u32 length;
    u32 reserved; /* 0 in segments the library builds */
} QELIOVecItem;

/* Ownership kind of a segment. */
enum {
    kQELIOVecReference = 0,  /* not owned */
    kQELIOVecOwned = 1,      /* released with free() */
    kQELIOVecOwnedBySDK = -1 /* released with QELFreeData() */
};

typedef struct QELIOVec {
    u32 count;
    QELIOVecItem* items;     /* count segments, in byte order, none empty */
    i32* kinds;              /* the ownership kind of each segment */
    struct QELIOVec* reserve; /* owned buffers kept alive while the vector lives */
} QELIOVec;

/* An empty vector, or null without memory. */
QEL_EXPORT QELIOVec* QELNewIOVec(void);
/* Releases every segment the vector owns, then the vector; null is ignored.
 * A segment that refers to the caller's bytes (an unchanged message refers
 * to the input it was given) leaves them alone: those bytes must stay alive
 * until the vector is claimed or freed. */
QEL_EXPORT void QELFreeIOVec(QELIOVec* vector);
/* Hands all the vector's bytes over as one buffer that the caller releases
 * with free(): without a copy when the vector holds them as one buffer of
 * its own from the standard allocator, else as a copy.
 * An empty vector gives null and 0. -12000 for a null argument, -11999
 * without memory. Free the vector afterwards as usual. */
QEL_EXPORT QELError QELIOVecClaimData(QELIOVec* vector, u8** data, u32* length);

/* ---- Event types, directions and the records of every event ------------- */

/* Forward declarations of what event records point to. */
typedef struct QELMemoryMgr QELMemoryMgr;
typedef struct QELKeyDB QELKeyDB;
typedef struct QELKeySet QELKeySet;
typedef struct QELKeyDBObj QELKeyDBObj;
typedef struct QELOptionList QELOptionList;
struct QELEvent;                          /* the crypto layer's event record */
struct QELMIMEMessage;                    /* read-only message view */
struct QELMailMessage;                    /* editable mail tree */
struct QELMailAnnotationSummary;          /* summary of a message's annotations */
struct QELMailAnnotation;                 /* one result in a summary (opaque) */
struct QELMailPart;                       /* a part of the mail tree (opaque) */
struct QELProxyIMAP4AuthenticationData;   /* captured login data */

enum {
    kQELProxyEvent_BeginStream = 1,
    kQELProxyEvent_EndStream = 2,
    kQELProxyEvent_Read = 3,
    kQELProxyEvent_Write = 4,
    kQELProxyEvent_Select = 5,
    kQELProxyEvent_ServerConnected = 51,
    kQELProxyEvent_StartTLS = 52,
    kQELProxyEvent_Authentication = 53,
    kQELProxyEvent_ProcessMessage = 54,
    kQELProxyEvent_RequestCookie = 55,
    kQELProxyEvent_ServerCookie = 56,
    kQELProxyEvent_SDKEvent = 57,
    kQELProxyEvent_Scan = 58,
    kQELProxyEvent_Error = 59,
    kQELProxyEvent_StoredMessage = 62,
    kQELProxyEvent_Protocol = 63,
    kQELProxyEvent_InboundMessage = 64,
    kQELProxyEvent_MessageSummary = 65,
    kQELProxyEvent_Cache = 66,
    kQELProxyEvent_IMPoll = 0x201,
    kQELProxyEvent_IMGetKeySet = 0x202,
    kQELProxyEvent_IMUnknownStream = 0x203,
    kQELProxyEvent_IMPassphrase = 0x204,
    kQELProxyEvent_IMLog = 0x205,
    kQELProxyEvent_IMSessionNotice = 0x206,
    kQELProxyEvent_MessageHeaders = 0x207,
    kQELProxyEvent_IMDirectConnectPort = 0x208,
    kQELProxyEvent_IMDirectConnectAccept = 0x209,
    kQELProxyEvent_IMDirectConnectCancel = 0x20A,
    kQELProxyEvent_IMDirectConnectPacket = 0x20B,
    kQELProxyEvent_IMBuddyIcon = 0x20C,
    kQELProxyEvent_IMRendezvous = 0x20D,
    kQELProxyEvent_IMPeerKey = 0x20E,
    kQELProxyEvent_SMTPProgress = 0x20F,
    kQELProxyEvent_SMTPSaveStatus = 0x210,
    kQELProxyEvent_SMTPBounce = 0x211
};

/* The side or direction an event or a byte range belongs to. */
typedef u8 QELProxyDirection;
enum {
    kQELProxyDirection_FromClient = 1,
    kQELProxyDirection_ToClient = 2,
    kQELProxyDirection_FromServer = 3,
    kQELProxyDirection_ToServer = 4
};

/* Stream begin and end (types 1, 2). */
typedef struct QELProxyStreamEvent {
    u32 reserved; /* 0 */
} QELProxyStreamEvent;

/* Read (type 3): read at most `capacity` bytes from the named side into
 * `buffer`, blocking until some arrived; report the count with
 * QELProxyReadEventSetBufferSize. A count of 0 means the peer closed. */
typedef struct QELProxyReadEvent {
    QELProxyDirection direction; /* 1 or 3 */
    u8* buffer;
    u32 count; /* answer */
    u32 capacity;
} QELProxyReadEvent;

/* One buffer of a write event. */
typedef struct QELProxyWriteBuffer {
    u8* data;
    u32 length;
} QELProxyWriteBuffer;

/* Write (type 4): write every buffer, in order and completely, to the named
 * side. */
typedef struct QELProxyWriteEvent {
    QELProxyDirection direction; /* 2 or 4 */
    u32 bufferCount;
    QELProxyWriteBuffer* buffers;
} QELProxyWriteEvent;

/* Select (type 5): wait at most `timeout` ms until data can be read and set
 * the readable flags of the sides that have some. */
typedef struct QELProxySelectEvent {
    QELProxyDirection direction; /* 0: either side */
    u32 timeout;
    u8 clientReadable; /* answer */
    u8 serverReadable; /* answer */
} QELProxySelectEvent;

/* Server connected (type 51): raised after the server's greeting, capability
 * exchange and any STARTTLS, before the proxy greets the client. A non-zero
 * answer ends the session. `serverIsGateway` is 1 when the greeting claimed
 * to come from your gateway: clear this byte unless you verified that this
 * server is your gateway, for example by its TLS certificate. The greeting
 * text alone is a claim that any server, or without TLS any man in the
 * middle, can make. Setting the byte without a claim changes nothing. */
typedef struct QELProxyServerConnectedEvent {
    u32 reserved;
    u8 serverIsGateway; /* the greeting's claim; the host's confirmation */
} QELProxyServerConnectedEvent;

/* Start TLS (type 52): run the TLS handshake on that connection now. */
typedef struct QELProxyStartTLSEvent {
    QELProxyDirection side; /* 2 the client connection, 4 the server connection */
} QELProxyStartTLSEvent;

/* A captured login (the authentication event's `data`). Which layout holds
 * is the event's `mechanism`: 1 PLAIN, 2 LOGIN, 3 CRAM-MD5, 4 NTLM, 5 MSN;
 * the POP3 and classic IMAP proxies report their own login commands with
 * further numbers in the LOGIN layout. Every string is followed by a NUL
 * that its length does not count (an empty one is a single NUL) and lives in
 * the crypto layer's secure memory, wiped when freed. The record is lent for
 * the event call only: the host copies what it keeps, and the library alone
 * frees the strings (QELProxyMailFreeAuthenticationData). */
enum {
    kQELProxyAuthMechanism_None = 0,
    kQELProxyAuthMechanism_PLAIN = 1,
    kQELProxyAuthMechanism_LOGIN = 2,
    kQELProxyAuthMechanism_CRAMMD5 = 3,
    kQELProxyAuthMechanism_NTLM = 4,
    kQELProxyAuthMechanism_MSN = 5
};

typedef struct QELProxyAuthPlainData {
    u8* authorizeID; /* empty when the client named none */
    u32 authorizeIDLength;
    u8* authenticateID;
    u32 authenticateIDLength;
    u8* password;
    u32 passwordLength;
} QELProxyAuthPlainData;

typedef struct QELProxyAuthLoginData {
    u8* username;
    u32 usernameLength;
    u8* password;
    u32 passwordLength;
} QELProxyAuthLoginData;

typedef struct QELProxyAuthCramMD5Data {
    u8* username;
    u32 usernameLength;
    u8* digest; /* the client's hexadecimal digest text */
    u32 digestLength;
} QELProxyAuthCramMD5Data;

/* NTLM and MSN: the user name as its bytes stand in the authenticate
 * message (UTF-16LE when the client negotiated Unicode). */
typedef struct QELProxyAuthNTLMData {
    u8* username;
    u32 usernameLength;
} QELProxyAuthNTLMData;

typedef struct QELProxyIMAP4AuthenticationData {
    union {
        QELProxyAuthPlainData plain;
        QELProxyAuthLoginData login;
        QELProxyAuthCramMD5Data cramMD5;
        QELProxyAuthNTLMData ntlm; /* also MSN */
    };
} QELProxyIMAP4AuthenticationData;

/* Authentication (type 53). The object-based IMAP proxy keeps what it
 * caches of a login's decrypted mail for later sessions of the same account
 * only when the host names the account: by setting the account identifier
 * here (QELProxyMailAuthenticationEvent_SetAccountGUID), else by the server
 * identity set before the filter call (QELProxyMailSetServerIdentityOption).
 * Without either, the cache is the session's own. */
typedef struct QELProxyAuthenticationEvent {
    QELProxyDirection side; /* 1 */
    const u8* user;
    u32 userLength;
    u8 mechanism; /* 0 when the login did not succeed */
    struct QELProxyIMAP4AuthenticationData* data;
    u8 passwordMissing;
} QELProxyAuthenticationEvent;

/* Per-message options the host fills on the process-message event (54),
 * the stored-message event (62) or for QELProxyMailIOVecSetToProcessedMessage.
 * Start a record with QELProxyMailInitProcessMessageOptions and end it with
 * QELProxyMailFreeProcessMessageOptions.
 *
 * Every crypto-layer object in the record holds one reference that
 * QELProxyMailFreeProcessMessageOptions releases: the key set
 * (QELFreeKeySet), the key database of `signingKey`, `smimeSigner` and
 * `spoofVerificationKey` (QELFreeKeyDB on QELPeekKeyDBObjKeyDB of the key),
 * `decryptKeyDB` (QELFreeKeyDB) and both option lists (QELFreeOptionList).
 * A host that puts its own key set or key here and keeps using it adds a
 * reference first (QELIncKeySetRefCount, QELIncKeyDBRefCount on the key's
 * database); option lists are handed over. `footer`, `htmlFooter` and
 * `senderAddress` are malloc'ed and freed with free().
 *
 * Footers: `footerAction` 2 appends them, but a message only signed as
 * OpenPGP/MIME (`encodeFormat` 1) or S/MIME (other values) gets none: a
 * footer is never written inside a multipart/signed, where it would break
 * the signature. `decodeStatusVerbosity` and `addDecryptedHeader` are carried
 * with the record but not used by the message hand-off. */
typedef struct QELProxyMailProcessMessageOptions {
    u8 action;       /* 1 process, 2 drop, 3 pass unchanged, 255 already handled */
    u8 encodeFormat; /* 0 partitioned, 1 OpenPGP/MIME, other S/MIME */
    QELKeySet* encryptKeySet;        /* keys to encrypt to */
    QELKeyDBObj* signingKey;         /* key to sign with */
    QELKeyDBObj* smimeSigner;        /* S/MIME signing certificate */
    u8 decodeStatusVerbosity;        /* 2 after initialisation */
    QELKeyDB* decryptKeyDB;          /* keys for decrypting and verifying */
    QELOptionList* encodeOptions;    /* extra encode options for this message */
    QELOptionList* decodeOptions;    /* extra decode options for this message */
    u8 footerAction; /* 2: append the footers */
    u8* footer;      /* plain-text footer */
    u32 footerSize;
    u8* htmlFooter;  /* HTML footer */
    u32 htmlFooterSize;
    u8 dontCache;          /* the decoded message must not stay in a message cache */
    u8 skipSpoofDetection; /* decrypted content is not scanned for forged annotations */
    u8 addDecryptedHeader;
    u8 performScan;        /* raise the scan event (58) around processing */
    u8 setFromToSigner;    /* after signing, the From line names the signing key */
    QELKeyDBObj* spoofVerificationKey; /* verifies the message-integrity header */
    char* senderAddress;   /* used instead of the message's sender when decrypting */
    u32 annotationLevel;   /* annotations after decryption: 0 none, 1 and 2 every
                            * entry, 3 imperfect ones only; 1 after initialisation */
} QELProxyMailProcessMessageOptions;

/* Process message (type 54). The message is lent. `errorMsg` belongs to the
 * library: the host sets it through the hand-off's setter
 * (QELProxyMailProcessMessageEventSetMessageError), which stores a copy from
 * the standard allocator, and the library frees it. The host's options are
 * copied in the same way (QELProxyMailProcessMessageEventSetMessageOptions)
 * and released by the library. */
typedef struct QELProxyProcessMessageEvent {
    QELProxyDirection direction; /* 3 from the server, 4 toward the server */
    struct QELMIMEMessage* message;
    u8* errorMsg; /* owned by the record (standard allocator) */
    u32 errorMsgLength;
    u8 errorMsgIsPermanent;
    QELProxyMailProcessMessageOptions options;
} QELProxyProcessMessageEvent;

/* Cookie request (type 55, side 1): the host sets the cookie through
 * QELProxyMailRequestCookieEventSetCookie, which stores a copy from the
 * standard allocator; the library sends it back and frees it. Server cookie
 * (type 56, side 3): the cookie is lent by the library for the call. */
typedef struct QELProxyCookieEvent {
    QELProxyDirection side;
    u8* cookie;
    u32 cookieLength;
} QELProxyCookieEvent;

/* SDK event (type 57): the crypto layer's event, answered as its handler. */
typedef struct QELProxySDKEventEvent {
    u32 reserved;
    QELContext* sdkContext;
    struct QELEvent* sdkEvent;
} QELProxySDKEventEvent;

/* Scan (type 58). */
typedef struct QELProxyMailScanEvent {
    QELProxyDirection direction;
    u8* data; /* a replacement is malloc'ed by the host and flagged `replaced`;
               * the library frees it */
    u32 length;
    u8 beforeProcessing;
    u8 replaced;
} QELProxyMailScanEvent;

/* Error (type 59); the answer is ignored. After a failed processing the data
 * are the bytes of the message that failed: for an outgoing message that is
 * its plaintext, which a host must not store or log carelessly. */
typedef struct QELProxyErrorEvent {
    u32 reserved;
    QELError error;
    const u8* data;
    u32 length;
} QELProxyErrorEvent;

/* Stored message (type 62): a message a client appends to a folder. The
 * message is lent. The host answers through setters, and the record then
 * owns what they keep, at most one of three, released by the library when the
 * command ends: the refusal text (a copy from the standard allocator made by
 * QELProxyMailBlockStoredMessage), the replacement (the QELMailMessage the
 * host hands to QELProxyMailReplaceStoredMessage, deleted by the library) and
 * the options (a copy with its own references made by
 * QELProxyMailSetStoredMessageProcessOptions). */
typedef struct QELProxyStoredMessageEvent {
    u32 reserved;
    struct QELMIMEMessage* message;
    u8 sentItemsFolder;
    u8 passthruOnFailure;
    char* refusalText; /* owned by the record */
    u8 refusalIsNO;
    struct QELMailMessage* replacement;          /* owned by the record */
    QELProxyMailProcessMessageOptions* options;  /* owned by the record */
    u8 handled;
} QELProxyStoredMessageEvent;

/* Protocol (type 63); `id` names what `data` and `info` hold. */
typedef struct QELProxyProtocolEvent {
    QELProxyDirection direction;
    u32 id;
    u32 reserved;
    void* data;
    void* info;
} QELProxyProtocolEvent;

/* Protocol event ids of the SMTP proxy. */
enum {
    kQELProxyProtocol_SMTP_RCPT = 0x190001,  /* before a RCPT is relayed */
    kQELProxyProtocol_SMTP_DATA = 0x190002,  /* once per message, before processing */
    kQELProxyProtocol_SMTP_Reply = 0x190003  /* the server's final reply to a send */
};

/* The info of kQELProxyProtocol_SMTP_RCPT: the candidate recipient, lent for
 * the call. A non-zero answer refuses it: the client gets a 451 reply and
 * the server sees nothing. */
typedef struct QELProxyProtocol_SMTP_RCPT_Info {
    const u8* mailbox;
    u32 mailboxLength;
    const u8* parameters; /* the RCPT parameters; null when none */
    u32 parametersLength;
} QELProxyProtocol_SMTP_RCPT_Info;

/* One accepted recipient of an SMTP transaction, in RCPT order. The strings
 * belong to the transaction. `options.action` 0: the process-message event's
 * options apply. */
typedef struct QELProxySMTPRecipient {
    u8* mailbox;
    u32 mailboxLength;
    u8* parameters;
    u32 parametersLength;
    u32 groupKey; /* 0: no group */
    QELProxyMailProcessMessageOptions options;
} QELProxySMTPRecipient;

/* The info of kQELProxyProtocol_SMTP_DATA, lent for the event; recipients
 * and message belong to the transaction. */
typedef struct QELProxyProtocol_SMTP_DATA_Info {
    u8* from;
    u32 fromLength;
    u8* parameters; /* the MAIL parameters */
    u32 parametersLength;
    u32 recipientCount;
    QELProxySMTPRecipient* recipients;
    u8* message; /* as read, with a header/body separator */
    u32 messageLength;
    char* reply; /* standard allocator */
    u8 sent;     /* a host send got a 2xx final reply */
} QELProxyProtocol_SMTP_DATA_Info;

/* Inbound message (type 64). The message is lent; the library takes both
 * answers: it deletes the replacement and frees the error text (standard
 * allocator). */
typedef struct QELProxyInboundMessageEvent {
    u32 direction; /* 3 */
    struct QELMIMEMessage* message;
    struct QELMailMessage* replacement; /* answer */
    char* errorText;                    /* answer, malloc'ed by the host */
    u8 handled;                         /* answer */
} QELProxyInboundMessageEvent;

/* The summary of what decrypting and verifying found in one message, one
 * entry per protected item in the order of the message. Entries whose
 * results say the same (same protection, same signing key and outcome,
 * signature times within 120 seconds) share a group number, 1 and up.
 * `imperfectCount` counts the entries with a bad signature or a problem of
 * the signing key. The result and the part are the library's own records,
 * opaque here; the part is none by the time a host sees the summary. */
typedef struct QELMailAnnotationSummaryEntry {
    struct QELMailAnnotation* annotation; /* the result, owned by the summary */
    struct QELMailPart* part;             /* where it was found; none for hosts */
    u32 group;
} QELMailAnnotationSummaryEntry;

typedef struct QELMailAnnotationSummary {
    u32 count;      /* entries */
    u32 groupCount; /* distinct groups */
    QELMailAnnotationSummaryEntry* entries;
    u32 imperfectCount;
} QELMailAnnotationSummary;

/* Message summary (type 65); the answer is ignored. */
typedef struct QELProxyMessageSummaryEvent {
    u32 reserved;
    struct QELMailAnnotationSummary* summary;
} QELProxyMessageSummaryEvent;

/* Cache (type 66): fetch, store or delete a record of the IMAP cache. The
 * name, and the data of a store (operations 2 and 3), are lent for the call.
 * A fetch (1 and 4) is answered with QELProxyCacheEventSetData, which copies
 * the bytes into SDK memory (secure memory for the user secret); the library
 * frees that copy with QELFreeData, also when the handler then answers an
 * error. A fetch that finds nothing answers 0 without data.
 *
 * Operations 1 and 2 name no record: they carry the user-secret record of
 * the account the context's session logged in as (the host learnt it in the
 * authentication event just before), one per account. That record holds the
 * account's two secrets in clear, so it belongs in a protected store.
 * Records (3 to 5) are named by 64 lowercase hexadecimal digits, are
 * encrypted and integrity-protected, and may be stored anywhere; they are
 * global and may be stored, fetched or deleted through any session's
 * context or the temporary one of QELProxyIMAPCacheCleanup. importance
 * (operation 3) is the time the record was made.
 *
 * The handler is called on any thread, for any account, while the cache
 * holds its locks: it must not call into the library except
 * QELProxyCacheEventSetData. Operation 1 answered with an error other than
 * -11987 makes new secrets, which leaves the account's older records
 * unreachable; a store that is only temporarily unavailable answers
 * operation 1 with -11987 (the account then runs without persistence). */
typedef struct QELProxyCacheEvent {
    u32 reserved;
    u32 operation; /* 1 fetch secret, 2 store secret, 3 store record, 4 fetch record, 5 delete */
    u8* data;
    u32 length;
    char* name;
    u32 importance;
} QELProxyCacheEvent;

/* Message headers (type 0x207): read only. */
typedef struct QELProxyMessageHeadersEvent {
    u32 direction; /* 3 */
    struct QELMIMEMessage* message;
} QELProxyMessageHeadersEvent;

/* SMTP progress (type 0x20F). */
typedef struct QELProxySMTPProgressEvent {
    QELProxyDirection direction; /* 4 */
    struct QELProxySMTPTransaction* transaction;
    u32 phase; /* 0 preparing, 1 transmitting */
    u16 percent;
    u8 storeAndProxy;
} QELProxySMTPProgressEvent;

/* Store-and-proxy status (type 0x210): persist the text. */
typedef struct QELProxySMTPSaveStatusEvent {
    u8 reserved;
    const char* text;
    u32 length;
} QELProxySMTPSaveStatusEvent;

/* SMTP bounce (type 0x211). */
typedef struct QELProxySMTPBounceEvent {
    u32 reserved;
    const u8* headers;
    u32 headersLength;
    const char* const* recipients;
    u32 recipientCount;
    const char* replyText;
    u32 replyLength;
    const char* subject;
    u32 subjectLength;
} QELProxySMTPBounceEvent;

/* IM poll (type 0x201): raised before each command an OSCAR connection
 * reads. Answer the side to read from, 1 (client) or 3 (server or peer); any
 * other side ends the connection with -12000. The option flags answered
 * replace the connection's (0x001 protection, 0x010 profile banner, 0x020
 * status text, 0x040 also announce the older capability, 0x080 buddy icons,
 * 0x100 direct IM and file transfer, 0x200 no behaviour; 0x3F1 at start). A
 * non-zero answer ends the connection with that code. */
typedef struct QELProxyIMPollEvent {
    u32 reserved;
    QELProxyDirection side; /* answer: 1 client, 3 server or peer */
    u32 optionFlags;        /* in: current flags; answer: new flags */
} QELProxyIMPollEvent;

/* IM key set (type 0x202): the host answers a key set of its own making (or
 * one it added a reference to); the library takes it, copies its keys and
 * frees it with QELFreeKeySet, on every path. A non-zero answer ends the
 * connection. */
typedef struct QELProxyIMGetKeySetEvent {
    u32 reserved;
    const char* ownScreenName;
    const char* emailAddress;
    QELKeySet* keySet; /* answer */
} QELProxyIMGetKeySetEvent;

/* IM unknown stream (type 0x203). */
typedef struct QELProxyIMUnknownStreamEvent {
    u32 reserved;
} QELProxyIMUnknownStreamEvent;

/* IM passphrase (type 0x204): the passphrase of the user's own key, asked
 * while an IMSP message is decrypted. `key` is the first key of the
 * connection's own key database (or none), lent for the call. Answer 0 with a
 * NUL-terminated passphrase allocated with QELNewSecureData (or QELNewData)
 * on any memory manager of the crypto layer, or 0 with none to go on without
 * one; any other answer ends the decryption with that code. The library frees
 * the passphrase with QELFreeData on every path and never logs it. */
typedef struct QELProxyIMPassphraseEvent {
    u32 reserved;
    char* passphrase; /* answer */
    QELKeyDBObj* key;
} QELProxyIMPassphraseEvent;

/* IM log (type 0x205): the texts live in the host. `args` holds the entry's
 * arguments; read them with va_arg(*args, ...) during the call only, in the
 * order and with the promoted types of this table (names and texts
 * const char*, lengths unsigned int, version bytes int). The answer is not
 * used. The category (1, 2, 4 or 8) comes with each code as listed.
 *   code   category  arguments
 *   1      4         screen name, client id string; after the other kind of
 *                    authorization reply: own screen name, e-mail address or
 *                    "unknown", client id string
 *   2-7    8         file name, peer name (client's file-transfer headers)
 *   8-12   8         peer name, file name (peer's file-transfer headers)
 *   13     8         unsigned int length, peer name (direct IM protected)
 *   14     8         unsigned int length, peer name (direct IM unprotected)
 *   15     1         peer name (direct IM failed its integrity check)
 *   16     8         sign-on time text
 *   17     8         dotted IPv4 address
 *   18, 19 2         none (protection suspended, resumed)
 *   20     4         peer name, peer key-ID text (protected peer left)
 *   21     8         peer name (peer without key left)
 *   22     8         peer name, int version major, int version minor
 *   23     4         peer name, own key-ID text (Respond sent)
 *   24     4         peer name, peer key-ID text (Respond read)
 *   25     4         peer name, own key-ID text (Initiate sent)
 *   26     4         peer name, peer key-ID text (Initiate read)
 *   27     4         peer name (protection established)
 *   28, 29 8         unsigned int length, peer name (protected message sent,
 *                    received)
 *   30     2         peer name (Reset received)
 *   31, 32 2         sender name (message from an unlisted peer; message while
 *                    protection is off)
 *   33-35  4         peer name (peer's direct-IM proposal)
 *   36, 37 4         own screen name (signed in elsewhere; resumed)
 *   38, 39 8         sender name (peer's rendezvous capabilities)
 *   40-42  4         peer name (client's direct-IM proposal)
 *   43     2         peer name
 *   44, 45 8         peer name
 *   46, 47 2         none
 *   48     1         peer name, peer key-ID text ("" when none): peer key
 *                    refused
 *   49     2         peer name, int reason (1 no answer within the bound,
 *                    2 too many exchanges pending on the connection): key
 *                    exchange not completed
 *   50     2         peer name, int kind, int state: IMSP message not
 *                    allowed in this state
 *   51, 52 1         peer name: the session that protected a direct IM (51)
 *                    or a file transfer (52) was reset or cleared; the
 *                    connection ends instead of passing more in clear
 *   53     2         unsigned int length, peer name: message withheld, the
 *                    peer's key being refused */
typedef struct QELProxyIMLogEvent {
    u32 reserved;
    u32 category;
    u32 code;
    va_list* args;
} QELProxyIMLogEvent;

/* IM session notice (type 0x206). Names are cut to 39 bytes and a NUL.
 * Codes: 0 connection begins, 3 connection ended, 5 protected session
 * established with the peer named, 10 protection suspended (the user signed
 * in elsewhere; sessionCount holds the count), 11 protection resumed, 12
 * protected session ended with the peer named (the next message runs a
 * fresh exchange), 13 message sent unprotected (a message to a listed peer
 * left without protection while protection was on), 14 message received
 * unprotected (a plain message from a peer with an established protected
 * session, or any plain message that carried a copy of the banner), 15
 * message withheld: peer key refused (this side refused or could not use
 * the peer's key; every message to that peer is withheld until a key is
 * approved again; or a direct IM or file transfer that crossed protected
 * lost its session and its connection ends, log 51 or 52). The answer is
 * not used. */
typedef struct QELProxyIMSessionNoticeEvent {
    u32 reserved;
    u16 service; /* 5190, 4443, 4444 */
    u32 code;
    char ownScreenName[40];
    char peerScreenName[40];
    u32 sessionCount;
} QELProxyIMSessionNoticeEvent;

/* IM direct connection (types 0x208 to 0x20B; direction 0 for 0x20B).
 * 0x208 raised for the client's own proposal offers the client's port in
 * host byte order; the host's answer in `port` is read in network byte order
 * (the port the peer is to connect to). 0x20B answers: 0 forward the packet,
 * 2 drop it, any other value ends the connection. */
typedef struct QELProxyIMDirectConnectEvent {
    QELProxyDirection direction; /* 1 client, 3 peer; 0 for a packet */
    u32 address;
    u16 port;
    u8 cookie[8];
} QELProxyIMDirectConnectEvent;

/* IM buddy icon (type 0x20C): a replacement icon is allocated by the host
 * with the SDK memory manager (QELNewData) and freed by the library with
 * QELFreeData. A non-zero answer ends the connection. The peer's name:
 * QELProxyIMBuddyIconEventPeekPeerName. */
typedef struct QELProxyIMBuddyIconEvent {
    u32 reserved;
    u32 iconLength;
    u8* icon;
} QELProxyIMBuddyIconEvent;

/* IM rendezvous (type 0x20D). */
typedef struct QELProxyIMRendezvousEvent {
    u32 reserved;
    u32 peerAddress;
    u16 peerPort;
    u32 clientAddress;
    u16 clientPort;
} QELProxyIMRendezvousEvent;

/* IM peer key (type 0x20E): a peer sent the key that is to speak for
 * `peerScreenName` (normalized: lower case, no blanks) in IMSP exchanges
 * with `ownScreenName`. `key` is its first key object, lent for the call;
 * read its fingerprint with QELGetKeyID and QELGetKeyIDString (type 2).
 * Set `verdict` to 1 to accept the key; 0 (the value on entry, also what a
 * host that does not know this event leaves) or any other value refuses it,
 * and the exchange ends without protection. A non-zero answer ends the
 * exchange with that code. Raised while the login's buddy list is locked.
 * Host contract: pin the key's fingerprint per own and peer screen name, and
 * refuse a key that differs from the pinned one unless the user approves the
 * change; otherwise whoever relays the messages could put a key of its own
 * on both sides. */
typedef struct QELProxyIMPeerKeyEvent {
    u32 reserved;
    const char* ownScreenName;
    const char* peerScreenName;
    QELKeyDBObj* key;
    u32 verdict; /* answer: 1 accepts */
} QELProxyIMPeerKeyEvent;

/* The record given to every handler call: the common head, then the fields
 * of the event's type. */
typedef struct QELProxyEvent {
    QELProxyEventType type;
    QELProxyContextRef context; /* null for library-level events */
    union {
        QELProxyLogEvent log;
        QELProxyStreamEvent stream;
        QELProxyReadEvent read;
        QELProxyWriteEvent write;
        QELProxySelectEvent select;
        QELProxyServerConnectedEvent serverConnected;
        QELProxyStartTLSEvent startTLS;
        QELProxyAuthenticationEvent authentication;
        QELProxyProcessMessageEvent processMessage;
        QELProxyCookieEvent requestCookie;
        QELProxyCookieEvent serverCookie;
        QELProxySDKEventEvent sdkEvent;
        QELProxyMailScanEvent scan;
        QELProxyErrorEvent error;
        QELProxyStoredMessageEvent storedMessage;
        QELProxyProtocolEvent protocol;
        QELProxyInboundMessageEvent inboundMessage;
        QELProxyMessageSummaryEvent messageSummary;
        QELProxyCacheEvent cache;
        QELProxyMessageHeadersEvent messageHeaders;
        QELProxySMTPProgressEvent smtpProgress;
        QELProxySMTPSaveStatusEvent smtpSaveStatus;
        QELProxySMTPBounceEvent smtpBounce;
        QELProxyIMPollEvent imPoll;
        QELProxyIMGetKeySetEvent imGetKeySet;
        QELProxyIMUnknownStreamEvent imUnknownStream;
        QELProxyIMPassphraseEvent imPassphrase;
        QELProxyIMLogEvent imLog;
        QELProxyIMSessionNoticeEvent imSessionNotice;
        QELProxyIMDirectConnectEvent imDirectConnect;
        QELProxyIMBuddyIconEvent imBuddyIcon;
        QELProxyIMRendezvousEvent imRendezvous;
        QELProxyIMPeerKeyEvent imPeerKey;
    } data;
} QELProxyEvent;

/* One SMTP transaction, from an accepted MAIL until its message was handled.
 * It begins with its own process-message record: the event pointer a host
 * receives on event 54 for direction 4 (and the progress event's
 * `transaction`) is this record. Everything in it belongs to the library and
 * is read only for the host; per-recipient options are set only through
 * QELProxySMTPProcessMessageEventSetRecipientMessageOptions. */
typedef struct QELProxySMTPTransaction {
    QELProxyEvent event; /* type 54, direction 4 */
    u8* from;            /* the MAIL mailbox; empty for the null path */
    u32 fromLength;
    u8* mailParameters;
    u32 mailParametersLength;
    u8 processed; /* the message already carries an "X-QEL-Tesserand:" field */
    u8 secured;   /* the message is already encrypted or signed */
    u32 keyIDCount;
    u8 (*keyIDs)[36]; /* the SDK key IDs every encrypted block is addressed to */
    u32 recipientCount;
    QELProxySMTPRecipient* recipients; /* in the order RCPT was accepted */
} QELProxySMTPTransaction;

/* The host's callback: called synchronously on the raising thread; a non-zero
 * result ends or refuses the current step. */
typedef QELError (*QELProxyEventHandlerProc)(QELProxyEvent* event, void* user);

/* Layout of the event records on LP64 hosts (offsets from the record start). */
#ifdef __cplusplus
#define QEL_PROXY_LAYOUT(cond) static_assert(cond, "event record layout")
#else
#define QEL_PROXY_LAYOUT(cond) _Static_assert(cond, "event record layout")
#endif
#define QEL_PROXY_AT(member, offset) QEL_PROXY_LAYOUT(offsetof(QELProxyEvent, member) == (offset))
#if defined(__LP64__)
QEL_PROXY_AT(type, 0);
QEL_PROXY_AT(context, 8);
QEL_PROXY_AT(data, 16);
QEL_PROXY_AT(data.log.text, 24);
QEL_PROXY_AT(data.log.length, 32);
QEL_PROXY_AT(data.log.level, 36);
QEL_PROXY_AT(data.read.buffer, 24);
QEL_PROXY_AT(data.read.count, 32);
QEL_PROXY_AT(data.read.capacity, 36);
QEL_PROXY_AT(data.write.bufferCount, 20);
QEL_PROXY_AT(data.write.buffers, 24);
QEL_PROXY_LAYOUT(sizeof(QELProxyWriteBuffer) == 16);
QEL_PROXY_AT(data.select.timeout, 20);
QEL_PROXY_AT(data.select.clientReadable, 24);
QEL_PROXY_AT(data.select.serverReadable, 25);
QEL_PROXY_AT(data.serverConnected.serverIsGateway, 20);
QEL_PROXY_AT(data.authentication.user, 24);
QEL_PROXY_AT(data.authentication.userLength, 32);
QEL_PROXY_AT(data.authentication.mechanism, 36);
QEL_PROXY_AT(data.authentication.data, 40);
QEL_PROXY_AT(data.authentication.passwordMissing, 48);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, plain.authorizeIDLength) == 8);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, plain.authenticateID) == 16);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, plain.authenticateIDLength) == 24);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, plain.password) == 32);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, plain.passwordLength) == 40);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, login.usernameLength) == 8);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, login.password) == 16);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, login.passwordLength) == 24);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, cramMD5.digest) == 16);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, cramMD5.digestLength) == 24);
QEL_PROXY_LAYOUT(offsetof(QELProxyIMAP4AuthenticationData, ntlm.usernameLength) == 8);
QEL_PROXY_LAYOUT(sizeof(QELProxyIMAP4AuthenticationData) == 48);
QEL_PROXY_LAYOUT(offsetof(QELProxyMailProcessMessageOptions, encryptKeySet) == 8);
QEL_PROXY_LAYOUT(offsetof(QELProxyMailProcessMessageOptions, decodeStatusVerbosity) == 32);
QEL_PROXY_LAYOUT(offsetof(QELProxyMailProcessMessageOptions, footerAction) == 64);
QEL_PROXY_LAYOUT(offsetof(QELProxyMailProcessMessageOptions, footerSize) == 80);
QEL_PROXY_LAYOUT(offsetof(QELProxyMailProcessMessageOptions, htmlFooterSize) == 96);
QEL_PROXY_LAYOUT(offsetof(QELProxyMailProcessMessageOptions, setFromToSigner) == 104);
QEL_PROXY_LAYOUT(offsetof(QELProxyMailProcessMessageOptions, spoofVerificationKey) == 112);
QEL_PROXY_LAYOUT(offsetof(QELProxyMailProcessMessageOptions, annotationLevel) == 128);
QEL_PROXY_LAYOUT(sizeof(QELProxyMailProcessMessageOptions) == 136);
QEL_PROXY_AT(data.processMessage.message, 24);
QEL_PROXY_AT(data.processMessage.errorMsg, 32);
QEL_PROXY_AT(data.processMessage.errorMsgLength, 40);
QEL_PROXY_AT(data.processMessage.errorMsgIsPermanent, 44);
QEL_PROXY_AT(data.processMessage.options, 48);
QEL_PROXY_AT(data.requestCookie.cookie, 24);
QEL_PROXY_AT(data.requestCookie.cookieLength, 32);
QEL_PROXY_AT(data.sdkEvent.sdkContext, 24);
QEL_PROXY_AT(data.sdkEvent.sdkEvent, 32);
QEL_PROXY_AT(data.scan.data, 24);
QEL_PROXY_AT(data.scan.length, 32);
QEL_PROXY_AT(data.scan.beforeProcessing, 36);
QEL_PROXY_AT(data.scan.replaced, 37);
QEL_PROXY_AT(data.error.error, 20);
QEL_PROXY_AT(data.error.data, 24);
QEL_PROXY_AT(data.error.length, 32);
QEL_PROXY_AT(data.storedMessage.message, 24);
QEL_PROXY_AT(data.storedMessage.sentItemsFolder, 32);
QEL_PROXY_AT(data.storedMessage.passthruOnFailure, 33);
QEL_PROXY_AT(data.storedMessage.refusalText, 40);
QEL_PROXY_AT(data.storedMessage.refusalIsNO, 48);
QEL_PROXY_AT(data.storedMessage.replacement, 56);
QEL_PROXY_AT(data.storedMessage.options, 64);
QEL_PROXY_AT(data.storedMessage.handled, 72);
QEL_PROXY_AT(data.protocol.id, 20);
QEL_PROXY_AT(data.protocol.reserved, 24);
QEL_PROXY_AT(data.protocol.data, 32);
QEL_PROXY_AT(data.protocol.info, 40);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_RCPT_Info, mailboxLength) == 8);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_RCPT_Info, parameters) == 16);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_RCPT_Info, parametersLength) == 24);
QEL_PROXY_LAYOUT(sizeof(QELProxyProtocol_SMTP_RCPT_Info) == 32);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPRecipient, mailboxLength) == 8);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPRecipient, parameters) == 16);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPRecipient, parametersLength) == 24);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPRecipient, groupKey) == 28);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPRecipient, options) == 32);
QEL_PROXY_LAYOUT(sizeof(QELProxySMTPRecipient) == 168);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_DATA_Info, fromLength) == 8);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_DATA_Info, parameters) == 16);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_DATA_Info, parametersLength) == 24);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_DATA_Info, recipientCount) == 28);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_DATA_Info, recipients) == 32);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_DATA_Info, message) == 40);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_DATA_Info, messageLength) == 48);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_DATA_Info, reply) == 56);
QEL_PROXY_LAYOUT(offsetof(QELProxyProtocol_SMTP_DATA_Info, sent) == 64);
QEL_PROXY_LAYOUT(sizeof(QELProxyProtocol_SMTP_DATA_Info) == 72);
QEL_PROXY_AT(data.inboundMessage.message, 24);
QEL_PROXY_AT(data.inboundMessage.replacement, 32);
QEL_PROXY_AT(data.inboundMessage.errorText, 40);
QEL_PROXY_AT(data.inboundMessage.handled, 48);
QEL_PROXY_AT(data.messageSummary.summary, 24);
QEL_PROXY_LAYOUT(offsetof(QELMailAnnotationSummaryEntry, part) == 8);
QEL_PROXY_LAYOUT(offsetof(QELMailAnnotationSummaryEntry, group) == 16);
QEL_PROXY_LAYOUT(sizeof(QELMailAnnotationSummaryEntry) == 24);
QEL_PROXY_LAYOUT(offsetof(QELMailAnnotationSummary, entries) == 8);
QEL_PROXY_LAYOUT(offsetof(QELMailAnnotationSummary, imperfectCount) == 16);
QEL_PROXY_LAYOUT(sizeof(QELMailAnnotationSummary) == 24);
QEL_PROXY_AT(data.cache.operation, 20);
QEL_PROXY_AT(data.cache.data, 24);
QEL_PROXY_AT(data.cache.length, 32);
QEL_PROXY_AT(data.cache.name, 40);
QEL_PROXY_AT(data.cache.importance, 48);
QEL_PROXY_AT(data.messageHeaders.message, 24);
QEL_PROXY_AT(data.smtpProgress.transaction, 24);
QEL_PROXY_AT(data.smtpProgress.phase, 32);
QEL_PROXY_AT(data.smtpProgress.percent, 36);
QEL_PROXY_AT(data.smtpProgress.storeAndProxy, 38);
QEL_PROXY_AT(data.smtpSaveStatus.text, 24);
QEL_PROXY_AT(data.smtpSaveStatus.length, 32);
QEL_PROXY_AT(data.smtpBounce.headers, 24);
QEL_PROXY_AT(data.smtpBounce.headersLength, 32);
QEL_PROXY_AT(data.smtpBounce.recipients, 40);
QEL_PROXY_AT(data.smtpBounce.recipientCount, 48);
QEL_PROXY_AT(data.smtpBounce.replyText, 56);
QEL_PROXY_AT(data.smtpBounce.replyLength, 64);
QEL_PROXY_AT(data.smtpBounce.subject, 72);
QEL_PROXY_AT(data.smtpBounce.subjectLength, 80);
QEL_PROXY_AT(data.imPoll.side, 20);
QEL_PROXY_AT(data.imPoll.optionFlags, 24);
QEL_PROXY_AT(data.imGetKeySet.ownScreenName, 24);
QEL_PROXY_AT(data.imGetKeySet.emailAddress, 32);
QEL_PROXY_AT(data.imGetKeySet.keySet, 40);
QEL_PROXY_AT(data.imPassphrase.passphrase, 24);
QEL_PROXY_AT(data.imPassphrase.key, 32);
QEL_PROXY_AT(data.imLog.category, 20);
QEL_PROXY_AT(data.imLog.code, 24);
QEL_PROXY_AT(data.imLog.args, 32);
QEL_PROXY_AT(data.imSessionNotice.service, 20);
QEL_PROXY_AT(data.imSessionNotice.code, 24);
QEL_PROXY_AT(data.imSessionNotice.ownScreenName, 28);
QEL_PROXY_AT(data.imSessionNotice.peerScreenName, 68);
QEL_PROXY_AT(data.imSessionNotice.sessionCount, 108);
QEL_PROXY_AT(data.imDirectConnect.address, 20);
QEL_PROXY_AT(data.imDirectConnect.port, 24);
QEL_PROXY_AT(data.imDirectConnect.cookie, 26);
QEL_PROXY_AT(data.imBuddyIcon.iconLength, 20);
QEL_PROXY_AT(data.imBuddyIcon.icon, 24);
QEL_PROXY_AT(data.imRendezvous.peerAddress, 20);
QEL_PROXY_AT(data.imRendezvous.peerPort, 24);
QEL_PROXY_AT(data.imRendezvous.clientAddress, 28);
QEL_PROXY_AT(data.imRendezvous.clientPort, 32);
QEL_PROXY_AT(data.imPeerKey.ownScreenName, 24);
QEL_PROXY_AT(data.imPeerKey.peerScreenName, 32);
QEL_PROXY_AT(data.imPeerKey.key, 40);
QEL_PROXY_AT(data.imPeerKey.verdict, 48);
QEL_PROXY_LAYOUT(sizeof(QELProxyEvent) == 16 + sizeof(QELProxyProcessMessageEvent));
QEL_PROXY_LAYOUT(sizeof(QELIOVecItem) == 16);
QEL_PROXY_LAYOUT(offsetof(QELIOVecItem, length) == 8);
QEL_PROXY_LAYOUT(offsetof(QELIOVecItem, reserved) == 12);
QEL_PROXY_LAYOUT(offsetof(QELIOVec, items) == 8);
QEL_PROXY_LAYOUT(offsetof(QELIOVec, kinds) == 16);
QEL_PROXY_LAYOUT(offsetof(QELIOVec, reserve) == 24);
QEL_PROXY_LAYOUT(sizeof(QELIOVec) == 32);
QEL_PROXY_LAYOUT(sizeof(QELProxyProcessMessageEvent) == 168);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPTransaction, from) == 184);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPTransaction, fromLength) == 192);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPTransaction, mailParameters) == 200);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPTransaction, mailParametersLength) == 208);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPTransaction, processed) == 212);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPTransaction, secured) == 213);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPTransaction, keyIDCount) == 216);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPTransaction, keyIDs) == 224);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPTransaction, recipientCount) == 232);
QEL_PROXY_LAYOUT(offsetof(QELProxySMTPTransaction, recipients) == 240);
QEL_PROXY_LAYOUT(sizeof(QELProxySMTPTransaction) == 248);
#endif
#undef QEL_PROXY_AT
#undef QEL_PROXY_LAYOUT

/* ---- Library lifecycle ------------------------------------------------------ */

/* Counted initialisation: only the first call does the work. 0, or the code
 * of the failing step (the count is then unchanged). */
QEL_EXPORT QELError QELProxyLibInit(void);
/* 0 when it matched an initialisation; -11977 when there was none. Every call
 * resets the text tuning options "header-query" and "imap-folder-ignore". */
QEL_EXPORT QELError QELProxyLibCleanup(void);

typedef struct QELProxyLibVersionInfo {
    u32 major;           /* 1 */
    const char* version; /* "1.0 (Build 287)" */
    u32 build;           /* 62 */
} QELProxyLibVersionInfo;

/* Usable before initialisation; the record is never written. */
QEL_EXPORT const QELProxyLibVersionInfo* QELProxyLibGetVersion(void);

/* Applies a tuning-option string "key=value; key=value; ...". 0; -11999 for a
 * null string or no memory; or the mail library's parser's code. */
QEL_EXPORT QELError QELProxyLibSetEsotericOptions(const char* options);

/* ---- Proxy contexts ------------------------------------------------------ */

/* Well-known service ids (the protocols' TCP ports). */
enum {
    kQELProxyService_SMTP = 25,
    kQELProxyService_POP3 = 110,
    kQELProxyService_IMAP4 = 143,
    kQELProxyService_IMAP4b = 144,
    kQELProxyService_Debug = 15990,
    kQELProxyService_MsgWorkOnly = 65535,
    kQELProxyService_OSCAR = 5190,
    kQELProxyService_OSCARDC = 4443
};

/* Creates a context for one connection. `user` may be null; the other
 * arguments may not (-12000). -12600 for a service not in the table. On
 * failure `*out` is untouched (bad arguments, unknown service) or null. */
QEL_EXPORT QELError QELProxyNewContext(QELContext* sdk, u16 service,
                                       QELProxyEventHandlerProc handler, void* user,
                                       QELProxyContextRef* out);
QEL_EXPORT QELError QELProxyFreeContext(QELProxyContextRef context);
/* Runs the whole connection on the calling thread: stream-begin, the
 * service's filter routine, stream-end after success. -11975 for a service
 * that runs no connection. */
QEL_EXPORT QELError QELProxyFilterStream(QELProxyContextRef context);
/* Timer work; `next` (may be null) receives the SDK time at which to call
 * again, 0x7fffffff for none. */
QEL_EXPORT QELError QELProxyIdle(QELProxyContextRef context, u32* next);

QEL_EXPORT void* QELProxyPeekUserValue(QELProxyContextRef context);
QEL_EXPORT QELProxyEventHandlerProc QELProxyPeekEventHandler(QELProxyContextRef context);
QEL_EXPORT const char* QELProxyPeekServiceName(QELProxyContextRef context);
QEL_EXPORT u16 QELProxyPeekService(QELProxyContextRef context);
QEL_EXPORT QELMemoryMgr* QELProxyPeekMemoryMgr(QELProxyContextRef context);
QEL_EXPORT QELContext* QELProxyPeekContext(QELProxyContextRef context);

/* The handle selects the level slot: a context its own, a null handle that of
 * entries logged without a context, kQELProxyGlobalLogLevel the global one. */
#define kQELProxyGlobalLogLevel ((QELProxyContextRef)(intptr_t)-1)
QEL_EXPORT QELError QELProxySetLogLevel(QELProxyContextRef context, u8 level);
QEL_EXPORT u8 QELProxyPeekLogLevel(QELProxyContextRef context);

/* ---- Read and write events ------------------------------------------------ */

/* Stores the count the host read. -12000 for a null event, an event that is
 * not a read, or a count above the event's capacity. */
QEL_EXPORT QELError QELProxyReadEventSetBufferSize(QELProxyEvent* readEvent, u32 count);
/* Buffer `index` of a write event; null / 0 for a null event, another event
 * type or an index at or beyond the buffer count. */
QEL_EXPORT const u8* QELProxyPeekWriteEventBuffer(QELProxyEvent* writeEvent, u32 index);
QEL_EXPORT u32 QELProxyGetWriteEventBufferLength(QELProxyEvent* writeEvent, u32 index);

/* ---- IM events ------------------------------------------------------------ */

/* The normalized screen name (lower case, no blanks) of the peer whose icon
 * a buddy-icon event (0x20C) offers, while that event is being raised, read
 * on the thread that raises it (the host's handler); null for any other
 * event. The name belongs to the library and lives until the handler
 * returns. */
QEL_EXPORT const char* QELProxyIMBuddyIconEventPeekPeerName(const QELProxyEvent* event);

/* ---- Mail connection options ----------------------------------------------
 * For contexts of the mail services (SMTP, POP3, IMAP4, IMAP4b, MsgWorkOnly).
 * Set them between QELProxyNewContext and QELProxyFilterStream: the session
 * reads them without a lock. A null context, a context of another service or
 * a null argument gives -12000 (a getter its fallback); a failed copy gives
 * -11999 and keeps the old value. */

/* TLS toward the real server and toward the client: 1 don't allow, 2 allow
 * (the default), 3 require; any other value is stored as 3. The getters
 * answer 2 for an invalid context. */
QEL_EXPORT QELError QELProxyMailSetTLSWithServerOption(QELProxyContextRef context, u8 option);
QEL_EXPORT u8 QELProxyMailGetTLSWithServerOption(QELProxyContextRef context);
QEL_EXPORT QELError QELProxyMailSetTLSWithClientOption(QELProxyContextRef context, u8 option);
QEL_EXPORT u8 QELProxyMailGetTLSWithClientOption(QELProxyContextRef context);

/* The real server's IPv4 address in host order (the first number of the
 * dotted form is the most significant byte) and its port; 0 until set. */
QEL_EXPORT QELError QELProxyMailSetServerIdentityOption(QELProxyContextRef context, u32 address,
                                                        u16 port);
QEL_EXPORT QELError QELProxyMailGetServerIdentityOption(QELProxyContextRef context, u32* address,
                                                        u16* port);

/* The name announced in greetings, EHLO/HELO and Received headers; by
 * default the machine's name without a trailing dot, or "localhost" when it
 * cannot be had. A name is stored as given; one holding CR or LF is refused
 * (-12000). The getter's string belongs to the context (null for an invalid
 * one). */
QEL_EXPORT QELError QELProxyMailSetHostNameOption(QELProxyContextRef context, const char* name);
QEL_EXPORT const char* QELProxyMailGetHostNameOption(QELProxyContextRef context);

/* The largest message accepted, in bytes: at least 65,536 (else -11998);
 * 20,971,520 by default. The getter answers 0 for an invalid context. */
QEL_EXPORT QELError QELProxyMailSetMaxMessageSizeOption(QELProxyContextRef context, u32 bytes);
QEL_EXPORT u32 QELProxyMailGetMaxMessageSizeOption(QELProxyContextRef context);

/* Extra crypto-layer options for every encrypt/sign or decrypt/verify of the
 * context. The context keeps its own copy (the caller keeps its list); null
 * removes the copy. */
QEL_EXPORT QELError QELProxyMailSetAdditionalEncryptAndSignOptions(QELProxyContextRef context,
                                                                   QELOptionList* options);
QEL_EXPORT QELError QELProxyMailSetAdditionalDecryptVerifyOptions(QELProxyContextRef context,
                                                                  QELOptionList* options);

/* Process-wide size limit of the classic message cache, 134,217,728 bytes at
 * first. With the tuning option "new-imap" set the value is also the
 * object-based IMAP cache's memory quota and the classic limit is at most
 * 10,485,760. */
QEL_EXPORT void QELProxyMailSetMaxMessageCacheSize(u32 bytes);
QEL_EXPORT u32 QELProxyMailGetMaxMessageCacheSize(void);

/* ---- IMAP cache -------------------------------------------------------------- */

/* Saves and drops the process-wide IMAP message cache that the IMAP4b
 * sessions share. The host calls it once at shutdown, after its IMAP
 * connections have ended and before QELProxyLibCleanup, with the handler
 * that stores the cache's records (cache events, type 66): every changed
 * mailbox is then stored through it, on this thread, under a temporary
 * context that carries only an SDK context, the handler and the user value
 * (no service). Without a handler the cache is dropped unsaved. Sessions
 * still open keep what they hold; the cache goes with the last of them. 0,
 * also when there is no cache (a second call); otherwise the code of the
 * failing step. */
QEL_EXPORT QELError QELProxyIMAPCacheCleanup(QELProxyEventHandlerProc handler, void* userValue);

/* Test entry, for test programs only; not for hosts. Selector 1 runs the
 * IMAP cache's self-test: ten threads use a cache of the test's own at once
 * (the library's cache is neither read nor changed) and keep its records in
 * a new folder of mode 0700 under TMPDIR (else the system's temporary
 * folder), which stays for the caller to inspect and remove; the test
 * reports on standard error, naming that folder first and ending with
 * "Finished testing IMAP cache. 0 thread(s) remain." after a clean run.
 * 0, or the first failure while setting up; the other arguments are then
 * ignored. Selector 2 pads the BODYSTRUCTURE text (`text`, `length`) as the
 * IMAP4b proxy pads what it tells clients (each text part without a name
 * parameter announces 3 * size + 4096 bytes): 0 with a malloc'd copy in *out
 * (*outLength bytes, not NUL-terminated, freed with free), else the error
 * with *out null. Any other selector: -12000, nothing done. */
QEL_EXPORT QELError QELProxyTestIMAPCache(u32 unused, i32 selector, const unsigned char* text,
                                          unsigned long length, unsigned char** out,
                                          unsigned long* outLength);

/* Answers a cache fetch (operation 1 or 4) from inside the handler: copies
 * the bytes into SDK memory. -12000 for a null event or data, an event of
 * another type or operation, an event that already carries data, or a
 * length above 0xFFFFFFFF; -11999 when memory runs out. */
QEL_EXPORT QELError QELProxyCacheEventSetData(QELProxyEvent* event, const unsigned char* data,
                                              unsigned long length);

/* ---- Answers to mail session events ----------------------------------------
 * Called by the host inside its handler. */

/* Cookie request (type 55): the cookie to send back to the client. The event
 * keeps a copy (a cookie set before is wiped and freed); the library wipes
 * and frees it after use. -12000 for a null event or cookie or another
 * event type. */
QEL_EXPORT QELError QELProxyMailRequestCookieEventSetCookie(QELProxyEvent* event, const u8* cookie,
                                                            u32 length);
/* Authentication (type 53): the account identifier to keep with the
 * context; a copy replaces the one set before. -12000 for a null event or
 * GUID or another event type. */
QEL_EXPORT QELError QELProxyMailAuthenticationEvent_SetAccountGUID(QELProxyEvent* event,
                                                                   const char* guid);

/* ---- Captured logins ----------------------------------------------------------
 * The mail proxies call these when a server accepted a login; a host or a
 * protocol layer of its own may use them too. Each Set function first
 * empties its mechanism's fields (it does not free what they held: free a
 * record with QELProxyMailFreeAuthenticationData and the mechanism it was
 * set for). On failure the fields stay empty (pointers null, lengths 0).
 * -12000 for a null record or text; a failure of the Base64 decoder is
 * returned as it came (-11976 for a truncated group); -11999 when memory is
 * short. Every decoded buffer is wiped before it is freed. */

/* PLAIN (mechanism 1): the decoded response is authorize ID, NUL,
 * authenticate ID, NUL, password. Fewer than two NULs give -11976. */
QEL_EXPORT QELError QELProxyMailSetAuthPlainAuthenticationData(
    QELProxyIMAP4AuthenticationData* data, const u8* base64, u32 length);
/* LOGIN (mechanism 2): the user's line and the password's line. A password
 * that does not decode keeps no user name either. */
QEL_EXPORT QELError QELProxyMailSetAuthLoginAuthenticationData(
    QELProxyIMAP4AuthenticationData* data, const u8* base64User, u32 userLength,
    const u8* base64Password, u32 passwordLength);
/* CRAM-MD5 (mechanism 3): user name, a blank, the digest; without a blank
 * the whole text is the user name and the digest is empty. */
QEL_EXPORT QELError QELProxyMailSetAuthCramMD5AuthenticationData(
    QELProxyIMAP4AuthenticationData* data, const u8* base64, u32 length);
/* NTLM and MSN (mechanisms 4 and 5): the user-name field of an authenticate
 * message (length at byte 36, offset at byte 40, both little-endian u16).
 * -11976 for a message under 52 bytes or a field outside it. */
QEL_EXPORT QELError QELProxyMailSetAuthNTLMAuthenticationData(
    QELProxyIMAP4AuthenticationData* data, const u8* base64, u32 length);
/* Wipes and frees the strings of `mechanism` (1 to 5) and empties their
 * fields; other numbers and a null record are left alone. */
QEL_EXPORT void QELProxyMailFreeAuthenticationData(u8 mechanism,
                                                   QELProxyIMAP4AuthenticationData* data);
/* Reads the mechanisms a server offers from the parameters of its AUTH
 * capability (what follows "AUTH" in an EHLO reply line: names after a
 * blank or '='), and sets to 1 each given flag whose mechanism is named
 * (LOGIN, PLAIN, CRAM-MD5, NTLM, MSN, in any letter case). Other flags keep
 * their value; a null flag is skipped. Needs the library initialised (its
 * pattern; else -12000); `context` (may be null) receives the log entries. */
QEL_EXPORT QELError QELProxyMailParseSASLData(QELProxyContextRef context, const u8* text,
                                              u32 length, u8* login, u8* plain, u8* cramMD5,
                                              u8* ntlm, u8* msn);

/* ---- SMTP -------------------------------------------------------------------
 * The SMTP proxy's command and reply patterns are compiled at the library's
 * first initialisation and freed at its last cleanup: a host never needs to
 * call these two. Init compiles all of them (-12577, logged, when one does
 * not compile; then none stays); cleanup frees them and is harmless when
 * none is compiled. Neither may run while SMTP connections do. */
QEL_EXPORT QELError QELProxySMTPInit(void);
QEL_EXPORT QELError QELProxySMTPCleanup(void);

/* Store-and-proxy. QELProxySMTPStartup turns it on for the process, after
 * QELProxyLibInit and before the first SMTP connection: with the status text
 * the host saved last (none: no text), it bounces (0x211, no context) every
 * message an earlier run accepted early but never finished, saving the list
 * (0x210) after each. -11444 for a text it cannot read (nothing bounced;
 * store-and-proxy stays off), -12000 while a list exists (a second startup
 * before QELProxyLibCleanup), -11999 without memory; a failing bounce or save
 * handler stops the bouncing and startup still returns 0. From then on an SMTP
 * message still on its way `store-and-proxy-delay` seconds after the end of
 * DATA is answered "250" early and listed; its end is saved again and a
 * failure after the early answer reaches the host only as a bounce.
 *
 * The status text holds message header blocks (senders, recipients,
 * subjects): personal data the host must store protected. The save and
 * bounce handlers run under the library mutex and must not wait for other
 * connections. The progress event (0x20F) and the write event of the early
 * answer may arrive on the thread that called QELProxyIdle; QELProxyIdle
 * must not be called during or after QELProxyFreeContext of that context.
 *
 * QELProxySMTPSafeToShutDown answers 1 when no message accepted early is
 * still on its way (or store-and-proxy is off), else 0; the host waits for
 * it before QELProxyLibCleanup. */
QEL_EXPORT QELError QELProxySMTPStartup(QELProxyEventHandlerProc handler, void* user,
                                        const u8* text, u32 length);
QEL_EXPORT u8 QELProxySMTPSafeToShutDown(void);

/* Options of one SMTP context, set between QELProxyNewContext and
 * QELProxyFilterStream (the setters take the context's write lock, so they
 * may also run while the session does). A null context or one of another
 * service gives -12000, a getter its fallback. */

/* The client's IPv4 address in host byte order (127.0.0.1 is 0x7F000001),
 * named in the Received header; 0 (the default) names none. */
QEL_EXPORT QELError QELProxySMTPSetClientIPOption(QELProxyContextRef context, u32 address);
/* Client AUTH policy: 1 don't allow, 2 allow (the default), 3 allow only
 * over TLS, 4 require. The getter answers 2 for an invalid context. */
QEL_EXPORT QELError QELProxySMTPSetAuthOption(QELProxyContextRef context, u8 option);
QEL_EXPORT u8 QELProxySMTPGetAuthOption(QELProxyContextRef context);
/* Seconds between NOOPs to the server while a message is read from the
 * client; 0 stores the default of 42. The getter answers 0 for an invalid
 * context. */
QEL_EXPORT QELError QELProxySMTPSetKeepAlivePacketFrequency(QELProxyContextRef context,
                                                            u32 seconds);
QEL_EXPORT u32 QELProxySMTPGetKeepAlivePacketFrequency(QELProxyContextRef context);
/* Messages allowed on one connection; 0 (the default) is unlimited. The
 * MAIL after the last allowed message gets a 450 reply and the connection
 * closes. The getter answers 0 for an invalid context. */
QEL_EXPORT QELError QELProxySMTPSetMaximumMessageTransfers(QELProxyContextRef context, u32 count);
QEL_EXPORT u32 QELProxySMTPGetMaximumMessageTransfers(QELProxyContextRef context);
/* 0, 1 or 2 (anything else -12000); no lock. */
QEL_EXPORT QELError QELProxySMTPSetProxyDirection(QELProxyContextRef context, u8 direction);

/* On the process-message event (54) of an SMTP transaction only, while the
 * host handles it: recipient `index` gets a copy of `options` (references of
 * its own; the host keeps its record) and, when the copy worked, `groupKey`.
 * Recipients sharing a non-zero group key are sent in one transaction with
 * the first one's options; a group key is the host's promise that their
 * options are equal, and the proxy compares only `action`, `encryptKeySet`,
 * `signingKey`, `smimeSigner` and `footerSize` (a recipient whose options
 * hold a `decryptKeyDB` starts no group). -12000 for a null event or options,
 * an index not below the recipient count, or an event that is not the
 * current transaction's record of an SMTP context.
 *
 * Each group gets a transaction of its own toward the server. When a later
 * group fails after earlier ones were delivered, the client gets the failure
 * reply, and a client that retries delivers the earlier groups again. */
QEL_EXPORT QELError QELProxySMTPProcessMessageEventSetRecipientMessageOptions(
    QELProxyEvent* event, u32 index, u32 groupKey, const QELProxyMailProcessMessageOptions* options);

/* The host's own delivery, inside the DATA protocol event
 * (kQELProxyProtocol_SMTP_DATA) only, on the connection's thread: `event` is
 * the record that event handed over; another event, or a copy of the record
 * used after the event ended, gives -12000. A host that takes a message over
 * (a send, a block or a finish) ends it with QELProxySMTPFinishSend before it
 * returns, which gives the client its one final reply; the proxy then does no
 * processing of its own for that message. One that returns without it gets
 * the finish of a null reply. A non-zero answer after a takeover gives the
 * client "451" unless it already had its reply.
 *
 * A send resets the server's transaction and sends MAIL with `from` (null:
 * the info's) and `parameters`, a RCPT for each recipient (null or a count of
 * 0: all the info's; null entries are skipped), then DATA with the Received
 * header, the processed marker and the message (bare CR and LF become CR LF,
 * lines are dot-stuffed). Parameters given as null are sent as none: the
 * transaction's own MAIL parameters are no fallback. A from, a parameter text
 * or a recipient holding CR, LF or NUL gives -12000 before anything is sent.
 * `reply` gets the server's last reply without its CR LF (the refusal when
 * RSET, MAIL, a RCPT or DATA was refused), also raised as
 * kQELProxyProtocol_SMTP_Reply, whose non-zero answer becomes the result.
 * The text stays valid until the transaction ends; the host must not free it.
 * A failure to send or read gives no reply. The info's `sent` tells whether a
 * send got a 2xx reply. */
QEL_EXPORT QELError QELProxySMTPSendMessage(QELProxyEvent* event, const char* data, u32 length,
                                            const QELProxySMTPRecipient** recipients, u32 count,
                                            const u8* from, u32 fromLength, const u8* parameters,
                                            u32 parametersLength, const char** reply);
/* The same with a mail tree written out. The tree must come from the
 * library's own mail tree functions, which are not exported: a host passes
 * null to send the info's message. */
QEL_EXPORT QELError QELProxySMTPSendMIMEMessage(QELProxyEvent* event,
                                                struct QELMailMessage* message,
                                                const QELProxySMTPRecipient** recipients,
                                                u32 count, const u8* from, u32 fromLength,
                                                const u8* parameters, u32 parametersLength,
                                                const char** reply);
/* Refuses the message: the finish without a reply sends "454 " (temporary)
 * or "554 " and `text`, or "QEL Tesserand: Blocked by policy" for null.
 * -11999 without memory. */
QEL_EXPORT QELError QELProxySMTPBlockMessage(QELProxyEvent* event, const char* text, u8 temporary);
/* Gives the client its final reply: "250 Requested mail action OK" when a
 * send got a 2xx reply, else `reply`, else the block's reply, else "451 QEL
 * Tesserand error during processing". A second finish gives -12000 and sends
 * nothing; so do sends and blocks after it. */
QEL_EXPORT QELError QELProxySMTPFinishSend(QELProxyEvent* event, const char* reply);

/* Replay records: one recipient's delivery in one block of the context's
 * memory manager, freed by the host with QELFreeData. Five fields, each a u32
 * length in the machine's byte order followed by its bytes: MAIL from, MAIL
 * parameters, recipient, RCPT parameters, message. The message is the one
 * the client sent, before any encryption: a host that keeps records for
 * retries stores clear text at rest.
 *
 * Inside the DATA protocol event: from the info's envelope and message and
 * `recipient` (which need not be one of the info's). Does not take the
 * message over. -12000 for a null argument or another event. */
QEL_EXPORT QELError QELProxySMTPDATAEventCreateReplayMessageForRecipient(
    QELProxyEvent* event, const QELProxySMTPRecipient* recipient, u8** record, u32* length);
/* On the process-message event (54) of an SMTP transaction: recipient
 * `index`. -12000 as for the options setter above, or for null outputs. */
QEL_EXPORT QELError QELProxySMTPProcessMessageEventCreateReplayMessageForRecipient(
    QELProxyEvent* event, u32 index, u8** record, u32* length);
/* Plays a record on a new SMTP context that was never filtered nor
 * replayed: stream-begin (1), the connection to the server with its usual
 * events, the message processed as after a client's DATA (events 63 and 54,
 * the sends), QUIT, stream-end (2), whose answer is returned. No client is
 * there: the greeting and the final reply go out as write events in
 * direction 2, which the host accepts and drops. A malformed record gives
 * -12000 before anything beyond the connection's setup reaches the server,
 * as does a from, parameter or recipient holding CR, LF or NUL. */
QEL_EXPORT QELError QELProxySMTPReplayMessage(QELProxyContextRef context, const u8* record,
                                              u32 length);

/* Session events of an SMTP session: 51 after the server's greeting and
 * capabilities, 52 for STARTTLS on either side, 53 after every AUTH (with
 * mechanism 0 when it failed) and before refusing a command that needs a
 * login, 55 for a client's OVID, 56 with the gateway's cookie after a login,
 * 59 for a failed TLS start toward the server, 63 (kQELProxyProtocol_SMTP_RCPT)
 * before each RCPT. OVID is accepted before a login too: a host that hands
 * out cookies only to logged-in users refuses event 55 when it has seen no
 * successful event 53 on the context. */

/* ---- Message hand-off -------------------------------------------------------
 * Every message a mail proxy carries goes through
 * QELProxyMailIOVecSetToProcessedMessage with the options the host chose.
 * What an event points to is lent for the handler call; the answers the host
 * stores through the setters below (error text, options, replacement,
 * refusal text) and a scan event's replacement are copied or freed by the
 * library. SDK events (57) of a decryption arrive at the context's handler
 * and their answer goes back to the crypto layer; the summary event (65)
 * follows every processed message; the error event (59) reports a failed one.
 *
 * Processing without a connection (the MsgWorkOnly service):
 *   QELProxyNewContext(sdk, kQELProxyService_MsgWorkOnly, handler, user, &ctx);
 *   QELProxyMailInitProcessMessageOptions(&options);  fill in keys, format ...
 *   QELIOVec* out = QELNewIOVec();
 *   QELProxyMailIOVecSetToProcessedMessage(ctx, out, bytes, length, &options, ...);
 *   QELIOVecClaimData(out, &data, &size)  or write out->items[0 .. count-1];
 *   QELFreeIOVec(out);  QELProxyMailFreeProcessMessageOptions(&options);
 *   QELProxyFreeContext(ctx);
 * Events 57, 59 and 65 arrive at `handler` on the calling thread. */

/* Every field 0 or none, `decodeStatusVerbosity` 2 and `annotationLevel` 1.
 * Null is ignored. */
QEL_EXPORT void QELProxyMailInitProcessMessageOptions(QELProxyMailProcessMessageOptions* options);
/* Releases what the record holds (see the record) and initialises it again.
 * Null is ignored. */
QEL_EXPORT void QELProxyMailFreeProcessMessageOptions(QELProxyMailProcessMessageOptions* options);

/* Processes one message: decrypts, verifies and annotates it with
 * `decryptKeyDB`, encrypts to `encryptKeySet` and signs with `signingKey` in
 * `encodeFormat`, adds footers, and appends the message to send on to
 * `output`. The options stay the caller's. `changed`, `sawCrypto` (encrypted
 * or signed content was met) and `recipientKeys` may be null; they are
 * cleared first. `recipientKeys` receives the key set of the keys the message
 * was encrypted to, or none; the caller frees it with QELFreeKeySet.
 *
 * Line ends: a message whose lines all end in LF alone (no CR anywhere, as
 * read from a Unix file) is processed as if they were CR LF and comes back
 * with LF line ends; a message that mixes CR LF with bare LF or bare CR comes
 * back with every line end made CR LF; any other comes back with CR LF.
 *
 * An unchanged message is appended as one segment that refers to `message`
 * (not for mixed line ends, whose CR LF form is appended as a copy), which
 * must then stay alive until the vector is claimed or freed. A failure
 * is reported by the error event (59) and returned, and no key set is handed
 * out. A result of 0 with nothing appended means the message could not be
 * parsed and was not changed: pass it on as it came. With encryption or
 * signing asked for (`encryptKeySet` or `signingKey` set) such a message
 * fails instead, so that it is never sent in the clear. -12000 for a null
 * context, output or options, a null message with a length, or a context that
 * is not of a mail service. */
QEL_EXPORT QELError QELProxyMailIOVecSetToProcessedMessage(
    QELProxyContextRef context, QELIOVec* output, const u8* message, u32 length,
    const QELProxyMailProcessMessageOptions* options, u8* changed, u8* sawCrypto,
    QELKeySet** recipientKeys);

/* Process message (type 54). Fills `event` as a new event of the context and
 * direction with initialised options, and returns those options (null for
 * a null event). */
QEL_EXPORT QELProxyMailProcessMessageOptions* QELProxyMailInitProcessMessageEventData(
    QELProxyContextRef context, u8 direction, QELProxyEvent* event);
/* The error text the library answers with when it refuses the message, and
 * whether the refusal is permanent; the event keeps a copy. -12000 for a null
 * event or text or another event type, -11999 without memory. */
QEL_EXPORT QELError QELProxyMailProcessMessageEventSetMessageError(QELProxyEvent* event,
                                                                  const u8* text, u32 length,
                                                                  u8 permanent);
/* The options for this message: the event keeps a copy with references of
 * its own and releases the options it held; the host keeps its record. On
 * failure the event's options are unchanged. -12000 for a null argument or
 * another event type. */
QEL_EXPORT QELError QELProxyMailProcessMessageEventSetMessageOptions(
    QELProxyEvent* event, const QELProxyMailProcessMessageOptions* options);

/* Stored message (type 62). Each setter gives -12000 for a null argument or
 * another event type and leaves the event unchanged on failure. The last of
 * block, replace and set-options wins: each drops what the others kept. */
QEL_EXPORT QELError QELProxyMailSetStoredMessagePassthruOnFailure(QELProxyEvent* event,
                                                                  u8 passthru);
/* Refuses the upload with `text` (copied): a NO reply when `refuseWithNO` is
 * non-zero, a BAD reply otherwise. -11999 without memory. */
QEL_EXPORT QELError QELProxyMailBlockStoredMessage(QELProxyEvent* event, const char* text,
                                                  u8 refuseWithNO);
/* Stores `replacement` instead of the message; the event takes it over and
 * deletes it. */
QEL_EXPORT QELError QELProxyMailReplaceStoredMessage(QELProxyEvent* event,
                                                    struct QELMailMessage* replacement);
/* Processes the message with a copy of `options` before it is stored; the
 * host keeps its record. -11999 without memory, or the copy's error. */
QEL_EXPORT QELError QELProxyMailSetStoredMessageProcessOptions(
    QELProxyEvent* event, const QELProxyMailProcessMessageOptions* options);

/* ---- IMAP ------------------------------------------------------------------ */

/* Replaces the process-wide list of sent-items folder names that the IMAP4b
 * proxy's APPEND filtering recognises: `names` holds `count` NUL-terminated
 * UTF-8 names, kept upper-cased ("*" is a wildcard). Callable at any time,
 * from any thread, also before QELProxyLibInit. (null, 0) clears the list.
 * -12000 for a null array with a count or a null name, -11952 for a name
 * that is not UTF-8, -11999 without memory; the previous list stays in
 * force on every failure. */
QEL_EXPORT QELError QELProxyIMAPSetSentItemsFolderList(const char* const* names, u32 count);

/* ---- Reading a mail connection -------------------------------------------- */

/* One matched range. Offsets refer to `source`: a read window of the
 * connection (relative to its first unconsumed byte) or a plain buffer. */
typedef struct QELProxyMailMatch {
    i64 start;    /* -1 when the group took no part */
    i64 end;      /* one past the last byte; -1 when unset */
    u32 group;    /* 0 for an unset range */
    void* source; /* null for an unset range */
} QELProxyMailMatch;

/* Reads from `side` (1 the client, any other value the server) through read
 * events until at least `count` bytes follow the connection's read position,
 * and moves that position past them. `match` (may be null) gets the range.
 * -12000 for a context that is not of a mail service; a read's failure
 * otherwise (-11969 when the peer closed, -11998 when the bytes would pass
 * the maximum message size). */
QEL_EXPORT QELError QELProxyMailReadBuffer(QELProxyContextRef context, u8 side, u32 count,
                                           QELProxyMailMatch* match);

/* ---- Logging ------------------------------------------------------------- */

/* Installs the process-wide logging handler; a null handler switches logging
 * off. Usable before initialisation. Always returns 0. */
QEL_EXPORT QELError QELProxyLibSetLoggingEventHandler(QELProxyEventHandlerProc handler, void* user);
QEL_EXPORT QELProxyEventHandlerProc QELProxyPeekLoggingEventHandler(void);
QEL_EXPORT void* QELProxyPeekLoggingUserValue(void);

/* ---- POSIX extended regular expressions ---------------------------------- */

/* A compiled pattern. Zero-fill a record before its first use; set `endp`
 * before compiling with kQELReg_PEnd. */
typedef struct QELRegEx {
    u32 magic;        /* set while the record holds a compiled pattern */
    u32 nsub;         /* number of parenthesised subexpressions */
    const char* endp; /* end of the pattern text (kQELReg_PEnd) */
    void* engine;     /* owned by the library */
} QELRegEx;

/* One match pair: byte offsets, -1 when the group took no part. */
typedef struct QELRegMatch {
    i64 start;
    i64 end;
} QELRegMatch;

/* Compile flags. */
enum {
    kQELReg_Extended = 1,
    kQELReg_ICase = 2,
    kQELReg_NoSub = 4,
    kQELReg_Newline = 8,
    kQELReg_PEnd = 32 /* the pattern ends at `endp` and may hold NUL bytes */
};

/* Execution flags. */
enum {
    kQELReg_NotBOL = 1,
    kQELReg_NotEOL = 2,
    kQELReg_StartEnd = 4 /* match within [pmatch[0].start, pmatch[0].end) */
};

/* 0; -11999 without memory; -12000 for bad arguments or flags; a compile
 * error from -12550 to -12539. */
QEL_EXPORT QELError QELRegComp(QELRegEx* regex, const char* pattern, u32 cflags);
/* 0 on a match; -11974 when there is none; -12000 for bad arguments; -11999
 * without memory. Offsets are relative to `string`, also with kQELReg_StartEnd. */
QEL_EXPORT QELError QELRegExec(const QELRegEx* regex, const char* string, u32 nmatch,
                               QELRegMatch* pmatch, u32 eflags);
/* Frees a compiled pattern; does nothing for a record that holds none. */
QEL_EXPORT void QELRegFree(QELRegEx* regex);

/* ---- Debug journal -------------------------------------------------------- */

/* The optional debug journal library (libQELdyndebug.so.1) is loaded at the
 * first initialisation from the folder libQELproxy was loaded from, or from
 * this absolute path when the host set one; never through the loader's search
 * path. A null or empty path goes back to the library's own folder; a
 * relative path gives -12000. Takes effect at the next first initialisation. */
QEL_EXPORT QELError QELProxyLibSetDebugJournalPath(const char* path);

QEL_END_DECLS

#endif
