// The buddy list of one login: the peers that speak IMSP, each with the state
// of its key exchange and its keys. Every connection of the login shares the
// list, so it carries a plain mutex and a count of its holders.
//
// Lock rule: qelGetBuddyFromList takes the mutex exactly when it is given a
// list and a non-empty name and returns with it held, found or not; the
// caller uses the buddy under it and unlocks afterwards. The mutex is not
// recursive: a caller that holds it calls none of the functions here that
// take it (qelBuddyInList, qelAddBuddyToList, qelRemoveBuddyFromList,
// qelClearBuddyList, qelFreeBuddyList, qelRetainBuddyList,
// qelReleaseBuddyList). qelClearBuddy and the IMSP operations take no lock.
#pragma once

#include <pthread.h>

#include "QELproxy.h"
#include "QELsdk.h"

// The exchange state of one peer.
using QELProxyIMState = u32;
enum : u32 {
    kQELProxyIMState_None = 0,
    kQELProxyIMState_Initiated = 1,
    kQELProxyIMState_Responded = 2,
    kQELProxyIMState_Established = 3,
    kQELProxyIMState_PeerReset = 4
};

// Frees a buddy's user value; called with the address of the field (the
// result is not used).
using QELProxyIMFreeUserValueProc = u32 (*)(void** userValue);

// One peer. Every block is allocated from the list's SDK context: nonces and
// direction keys as secure blocks, key blocks as ordinary ones (they are
// public).
struct QELProxyIMBuddy {
    char* name;                   // normalized screen name, owned
    QELProxyIMState state;
    u8 initiator;                 // 1 when this side sent the Initiate
    u8 peerKey;                   // 1 once the peer's key and nonce are in
    QELKeyDB* peerKeyDB;          // the peer's approved key block, or none
    QELHMACContext* hmacI2R;      // made on first use
    QELHMACContext* hmacR2I;
    u8* initiatorNonce;           // 64 bytes, or none
    u8* responderNonce;
    u8* keyI2R;                   // 64 bytes: HMAC key, then AES key
    u8* keyR2I;
    u64 counterI2R;
    u64 counterR2I;
    u8* initiatorKeyBlock;        // as sent in the Initiate
    u32 initiatorKeyBlockLength;
    u8* responderKeyBlock;        // as sent in the Respond
    u32 responderKeyBlockLength;
    u8 bannerSent;
    u8 peerVersionMajor;
    u8 peerVersionMinor;
    void* userValue;              // owned, freed through freeUserValue
    QELProxyIMFreeUserValueProc freeUserValue;
    QELContext* sdkContext;       // the list's
    QELProxyIMBuddy* next;
    // Set when this side refused the key the peer's proxy presented; every
    // message to the peer is withheld until a key is approved again. Kept
    // by qelClearBuddy, so it outlives the Reset state.
    u8 peerKeyRefused;
    // Set in state 4 when two exchanges in a row were answered by a Reset:
    // messages then go out in clear without a new exchange until the peer
    // initiates. qelClearBuddy zeroes it.
    u8 resetGaveUp;
};

struct QELProxyIMBuddyList {
    QELProxyIMBuddy* head;
    pthread_mutex_t mutex;        // plain, non-recursive
    QELContext* sdkContext;       // made for this list alone
    u32 referenceCount;           // holders: attached contexts and records that keep the list
};

// A new list with one hold for its maker: its own SDK context, the
// zero-filled record from that context's manager, the mutex. -11999 without
// memory, or the SDK's or the mutex's failure; *out is none then.
QELError qelNewBuddyList(QELProxyIMBuddyList** out);
// Adds a holder. -12000 for no list, -11970 when the mutex cannot be taken.
QELError qelRetainBuddyList(QELProxyIMBuddyList* list);
// Drops a holder. The last one frees every buddy (each user value once),
// destroys the mutex, frees the record and then the list's SDK context, and
// returns the result of the last SDK release. The count is taken under the
// mutex, which is released before the list is freed.
QELError qelReleaseBuddyList(QELProxyIMBuddyList* list);

// The buddy of that exact name (byte for byte), or none; see the lock rule.
QELProxyIMBuddy* qelGetBuddyFromList(QELProxyIMBuddyList* list, const char* name);
// A lookup that releases the mutex before it returns.
bool qelBuddyInList(QELProxyIMBuddyList* list, const char* name);
// Appends a new buddy unless the name is present (0 then, nothing added and
// the user value stays the caller's). -12000 for no list or an empty name,
// -11970 when the mutex cannot be taken, -11999 without memory.
QELError qelAddBuddyToList(QELProxyIMBuddyList* list, const char* name, void* userValue,
                           QELProxyIMFreeUserValueProc freeUserValue);
// Unlinks and frees the buddy of that name; 0 also when there is none.
// -12000 for no list or name, -11970 when the mutex cannot be taken.
QELError qelRemoveBuddyFromList(QELProxyIMBuddyList* list, const char* name);

// Drops the buddy's exchange: frees the peer key database, both nonces, both
// keys, both key blocks and both HMAC contexts in that order, stopping at the
// first failing release (its code is returned and the state stays); then
// zeroes the flags, lengths and counters, sets banner sent and state 0.
// Name, initiator flag, peer version, refused-key flag, user value and link
// stay.
QELError qelClearBuddy(QELProxyIMBuddy* buddy);
// Clears every buddy with a peer key or a state other than 0, stopping at the
// first failure. -12000 for no list, -11970 when the mutex cannot be taken.
QELError qelClearBuddyList(QELProxyIMBuddyList* list);
// Frees every buddy under the mutex and empties the list.
void qelFreeBuddyList(QELProxyIMBuddyList* list);
