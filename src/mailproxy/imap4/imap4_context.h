// QELProxyIMAP4Context: the record of one classic IMAP4 connection, the mail
// context followed by the session's own fields, and the shadow of the
// selected mailbox. Internal to the classic IMAP4 proxy.
#pragma once

#include "QELproxy.h"
#include "mailproxy/common/mail_context.h"

struct QELProxyIMAP4FetchCommandInfo; // the client FETCH being handled
struct QELProxyTree;

// `mechanism`: 0 not logged in, 1 to 5 the SASL mechanisms of AUTHENTICATE,
// and the LOGIN command.
constexpr u8 kQELProxyIMAP4Mechanism_LOGIN = 0x33;

// Session states (the mail context's `state`).
constexpr u8 kQELProxyIMAP4State_New = 0;
constexpr u8 kQELProxyIMAP4State_STARTTLSRequired = 1;
constexpr u8 kQELProxyIMAP4State_NotAuthenticated = 2;
constexpr u8 kQELProxyIMAP4State_Authenticated = 3;
constexpr u8 kQELProxyIMAP4State_Selected = 4;

// One message of the selected mailbox, by sequence number.
struct QELProxyIMAP4MailboxMessage {
    u32 flags; // kQELProxyIMAP4Message_*
    u32 uid;   // 0 until known
    u32 size;  // RFC822.SIZE; 0 until known
};
constexpr u32 kQELProxyIMAP4Message_UIDKnown = 1;
constexpr u32 kQELProxyIMAP4Message_HeaderChecked = 2;
constexpr u32 kQELProxyIMAP4Message_BodyChecked = 4;
constexpr u32 kQELProxyIMAP4Message_Encoded = 8;

// The records of the selected mailbox, message n at index n - 1 once the
// store is compact. A run of expunges only marks records removed and keeps a
// rank tree over the live ones, so that each expunge costs O(log n); the
// store is compacted once when it is next used otherwise.
struct QELProxyIMAP4ShadowMailbox {
    u32 count;                             // live records
    QELProxyIMAP4MailboxMessage* messages; // owned
    u32 slots;                             // records in `messages`, removed ones included
    u32 capacity;                          // records allocated
    u32* liveRanks;                        // owned; a Fenwick tree over `slots`, or none
};

struct QELProxyIMAP4Context {
    QELProxyMailContext mail;
    u32 tagID;
    u32 tagCounter;
    u8 uidCommand;
    u8 serverHasSTARTTLS;
    u8 serverHasAuthPLAIN;
    u8 serverHasAuthLOGIN;
    u8 serverHasAuthCRAMMD5;
    u8 serverHasAuthNTLM;
    u8 serverHasAuthMSN;
    u8 mechanism;
    QELProxyIMAP4AuthenticationData authData; // owned
    u8 readOnly;
    char* mailboxName; // owned, NUL-terminated; none while nothing is selected
    u32 mailboxNameLength;
    u8 folderIgnored;
    u8 uidValiditySeen;
    u32 uidValidity;
    u8 clientSentOVID;
    u32 existsCount;
    QELProxyIMAP4ShadowMailbox shadow;
    u32 internalFetchActive;
    QELProxyIMAP4FetchCommandInfo* fetchInfo;
    QELProxyTree* fetchPendingSet;
    u8 relaySEARCHResponses;
    u8 collectSEARCHResponses;
    char* searchResults;            // owned
    char* additionalSEARCHCriteria; // owned
    // The proxy command whose tagged reply is still to be read (0: none):
    // its counter plus one, so that a failed command can be drained.
    u32 outstandingTag;
    // `searchResults`' length and allocated size, so that collecting stays
    // linear over many SEARCH lines.
    u64 searchResultsLength;
    u64 searchResultsCapacity;
    // The classic cache's user after a PLAIN login (owned): the identity the
    // server checked, then a NUL and the authorization identity when the
    // client named another one.
    u8* userKey;
    u32 userKeyLength;
    // What the proxy's FETCH for `fetchPendingSet` asked (kQELProxyIMAP4Pending_*):
    // only a response carrying it answers a pending message.
    u8 fetchPendingClass;
};

enum : u8 {
    kQELProxyIMAP4Pending_None = 0,
    kQELProxyIMAP4Pending_Passthrough = 1, // the client's items, with UID
    kQELProxyIMAP4Pending_Cached = 2,      // UID and the server's own items
    kQELProxyIMAP4Pending_Uncached = 3,    // UID and the whole message
};

inline QELProxyIMAP4Context* QELProxyIMAP4ContextOf(QELProxyContext* context)
{
    return reinterpret_cast<QELProxyIMAP4Context*>(context);
}

// The new-context routine of the row: the mail layer's part, then every field
// zero or none and an empty shadow. A mail-layer failure is returned.
QELError QELProxyIMAP4NewContext(QELProxyContext* context);
// The free-context routine: the extra search criteria, the selected mailbox
// (shadow, name, validity), the captured login, then the mail layer's part.
void QELProxyIMAP4FreeContext(QELProxyContext* context);
// Forgets the selected mailbox: its records, its name, `existsCount` and the
// validity seen.
void QELProxyIMAP4Unselect(QELProxyIMAP4Context* imap);
