// Instant messages through the main connection: the ICBM handlers, the
// key-exchange driver that holds a user's message while IMSP keys are
// agreed with the peer's proxy, and the messages the proxy composes (IMSP
// carried to the peer, deliveries to the client, the server's
// acknowledgement). Handlers return 0 to forward, 2 when they consumed the
// command, any other code to end the connection.
#pragma once

#include "QELproxy.h"
#include "QELsdk.h"
#include "im/buddy/buddy_list.h"
#include "im/oscar/oscar_wire.h"

struct QELProxyContext;

// IM log codes of the driver (category 2).
enum : u32 {
    kOSCARLog_ExchangeNotCompleted = 49, // peer name, reason (int)
    kOSCARLog_MessageNotAllowed = 50,    // peer name, kind (int), state (int)
    kOSCARLog_MessageWithheld = 53       // length (unsigned), peer name
};
// Reasons of log 49.
enum : int {
    kOSCARExchange_NoAnswer = 1,
    kOSCARExchange_TooManyPending = 2
};

// Drivers that may wait on one connection at a time, and how long each
// waits at most for the peer's proxy.
constexpr u32 kOSCARMaxPendingExchanges = 4;
constexpr u32 kOSCARKeyExchangeWaitMs = 30000;

// Client 0x0004/0x0006 (only while keys are usable and protection is on).
QELError sHandleOutgoingMsgFromClient(QELProxyContext* context, QELProxyOSCARCmd* command);
// Server 0x0004/0x0007 (only while protection is on).
QELError sHandleIncomingMsgFromServer(QELProxyContext* context, QELProxyOSCARCmd* command);
// An IMSP message inside a rendezvous from `sender`; `tlv5` is the
// rendezvous TLV of the command's chain.
QELError sHandleIncomingIMSPType2Message(QELProxyContext* context, QELProxyOSCARCmd* command,
                                         const QELProxyOSCARTlv* tlv5, const char* sender,
                                         const u8* cookie, u16 requestType);
// Message parameters (u16 channel, u32 flags, four u16): read only; 0.
QELError sHandleSetICBMParams(QELProxyContext* context, QELProxyOSCARCmd* command);

// What the driver did with the client's message.
struct OSCARExchangeOutcome {
    QELProxyIMState state = kQELProxyIMState_None; // 3: sent protected
    bool withheld = false; // not sent: this side refuses the peer's key
};

// Sends the message fragment (character set included) to the listed peer
// protected, running the key exchange first when none is established (from
// state 4 twice when the first Initiate meets a Reset). While the peer's key
// is refused the message is withheld unless an exchange succeeds. -11980
// when the peer is not listed (or lost its key after the exchange).
QELError sDoKeyExchange(QELProxyContext* context, QELProxyOSCARCmd* command, const char* peer,
                        const u8* message, u32 length, u32 cookieHigh, u32 cookieLow,
                        bool ackWanted, OSCARExchangeOutcome* outcome);

// An IMSP message to the peer inside a rendezvous (channel 2, the own
// capability, inner TLV 0x2711). Request id 0 and cookie high 0 mean random
// ones. -12000 when a length would not fit its field.
QELError sSendType2IMSPMsgThroughServer(QELProxyContext* context, const char* peer,
                                        const u8* message, u32 length, u16 requestType,
                                        u32 requestID, u32 cookieHigh, u32 cookieLow, bool ack);
// A plain channel-1 message to the client from `sender`.
QELError sSendType1MsgToClient(QELProxyContext* context, const char* sender, const u8* message,
                               u32 length, const u8* features, u32 featuresLength, u32 requestID,
                               u32 cookieHigh, u32 cookieLow, bool ack);
// The server's acknowledgement (0x0004/0x000C) of the client's 0x0006.
QELError sSendFakeServerMsgAck(QELProxyContext* context, const QELProxyOSCARCmd* command);
// The single-byte Reset to the peer.
QELError qelOSCARSendReset(QELProxyContext* context, const char* peer);

// A block of the crypto layer (a message made or decoded), wiped and freed
// with it.
struct OSCARSdkBlock {
    u8* bytes = nullptr;
    u32 length = 0;
    OSCARSdkBlock() = default;
    OSCARSdkBlock(const OSCARSdkBlock&) = delete;
    OSCARSdkBlock& operator=(const OSCARSdkBlock&) = delete;
    ~OSCARSdkBlock() { QELFreeData(bytes); }
};

// A refused or unusable peer key: the host's verdict, or a key the crypto
// layer cannot encrypt to.
inline bool qelOSCARKeyRefused(QELError err)
{
    return err == kQELError_UserAbort || err == kQELError_KeyUnusable;
}

// The value of fragment 0x0101 of TLV 2 (character set included): false
// when there is none or a fragment runs past the TLV.
bool qelOSCARMessageFragment(const QELProxyOSCARTlv* tlv2, const u8** value, u32* length);
