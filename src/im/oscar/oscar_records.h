// The records that tie the connections of one login together: the login
// record, a pending direct-IM proposal and a file transfer. Every record and
// what it owns is allocated from the layer's global SDK context, so it
// outlives the connection that made it. Each record holds its buddy list
// (one hold), released when the record is freed.
#pragma once

#include <atomic>

#include "QELproxy.h"
#include "im/buddy/buddy_list.h"

struct QELProxyOSCARAuthData {
    u8* cookie; // TLV 6 of the login reply or a redirect; a request id (4 bytes)
    u32 cookieLength;
    char* screenName;
    char* emailAddress;
    QELProxyIMBuddyList* buddyList; // one hold
    u8* secondCookie; // of the redirect to the buddy-icon service
    u32 secondCookieLength;
    char country[3];
    char language[3];
    u16 clientID;
    u16 clientMajorVersion;
    u16 clientMinorVersion;
    u16 clientPointVersion;
    u16 clientBuild;
    u32 distributionNumber;
    char clientIDString[128];
    QELProxyOSCARAuthData* next;
    QELProxyOSCARAuthData* prev;
};

// A pending direct-IM proposal. It keeps the own screen name and a hold on
// the list itself, so the main connection may end first.
struct QELProxyODC2Data {
    u8* cookie; // 8 bytes
    char* peerScreenName;
    u32 address; // host order
    u16 port;
    char ownScreenName[64];
    QELProxyIMBuddyList* buddyList; // one hold
    // Set under the chain's mutex by the connection that takes the record:
    // from then on only that connection frees it, and no lookup finds it.
    u8 taken;
    // Made while the session with the peer protected: its connection is a
    // protected one from its first frame on.
    u8 startedProtected;
    QELProxyODC2Data* next;
    QELProxyODC2Data* prev;
};

// A proposed or running file transfer.
struct QELProxyOFT2Data {
    u8* cookie; // 8 bytes
    char* peerScreenName;
    u32 address;
    u16 port;
    u8 proxyFlag;
    char ownScreenName[64];
    QELProxyIMBuddyList* buddyList; // one hold
    u8 taken; // as for a direct-IM record
    u8 startedProtected; // as for a direct-IM record
    u32 state; // 0 made, 1 idle, 2 data phase
    u16 transferKind;
    u8 encryption;
    u8 compression;
    u16 fileCount;
    u16 filesLeft;
    u16 partCount;
    u16 partsLeft;
    u32 totalSize;
    u32 bytesRemaining;
    char* fileName;
    QELProxyOFT2Data* next;
    QELProxyOFT2Data* prev;
};

// Zero-filled records of the global SDK context; -11999 without memory,
// -11977 before the layer's init.
QELError qelNewAuthData(QELProxyOSCARAuthData** out);
QELError qelNewODC2Data(QELProxyODC2Data** out);
QELError qelNewOFT2Data(QELProxyOFT2Data** out);

// Free a record that is in no chain, with every block it owns and its list
// hold.
void qelFreeAuthData(QELProxyOSCARAuthData* record);
void qelFreeODC2Data(QELProxyODC2Data* record);
void qelFreeOFT2Data(QELProxyOFT2Data* record);

// Makes the record hold `list` (retained), releasing a list it held before.
QELError qelRecordHoldList(QELProxyIMBuddyList*& field, QELProxyIMBuddyList* list);

// A copy of the bytes (a NUL after them) in a block of the global SDK
// context; none without memory.
u8* qelOSCARGlobalCopy(const void* bytes, size_t length);

// Live records of each kind, read by the tests.
struct QELProxyOSCARLiveRecords {
    std::atomic<i64> authData{0};
    std::atomic<i64> odc2Data{0};
    std::atomic<i64> oft2Data{0};
};
QELProxyOSCARLiveRecords& qelOSCARLiveRecords() noexcept;
