// Rendezvous proposals (ICBM channel 2, other than IMSP): the dispatch by
// capability in both directions, direct-IM and file-transfer proposals, and
// the proposals whose addresses the host is told or that are pointed at the
// local host. Handlers return 0 to forward the (possibly rewritten) command,
// any other code to end the connection.
#pragma once

#include <string_view>

#include "QELproxy.h"
#include "im/oscar/oscar_wire.h"

struct QELProxyContext;

// IM log codes of the proposals.
enum : u32 {
    kOSCARLog_PeerDirectIMProposed = 33,
    kOSCARLog_PeerDirectIMCancelled = 34,
    kOSCARLog_PeerDirectIMAccepted = 35,
    kOSCARLog_PeerOtherEncryption = 38,
    kOSCARLog_PeerSecureIM = 39,
    kOSCARLog_ClientDirectIMProposed = 40,
    kOSCARLog_ClientDirectIMCancelled = 41,
    kOSCARLog_ClientDirectIMAccepted = 42,
    kOSCARLog_ClientLoggedCapability = 43,
    kOSCARLog_ClientOtherEncryption = 44,
    kOSCARLog_ClientSecureIM = 45
};

// The local host's end of a rendezvous pointed at it.
constexpr u16 kOSCARLocalRendezvousPort = 4445;
constexpr u32 kOSCARLoopbackAddress = 0x7F000001;

// The fixed part of a rendezvous TLV 5: request type, cookie, capability.
constexpr u32 kOSCARRendezvousHeader = 26;
enum : u16 {
    kOSCARRendezvous_Propose = 0,
    kOSCARRendezvous_Cancel = 1,
    kOSCARRendezvous_Accept = 2
};

// The notices a proposal sends to the peer through the IMSP session: the
// whole message body (4 zero bytes of character set, then the HTML).
std::string_view qelOSCARDirectIMNotice();
std::string_view qelOSCARFileTransferNotice();

// The client's rendezvous TLV 5 to a listed peer (keys usable, protection
// on): `peerAsSent` is the name as the client wrote it, `peer` normalized.
QELError sHandleClientRendezvous(QELProxyContext* context, QELProxyOSCARCmd* command,
                                 const QELProxyOSCARTlv* tlv5, std::string_view peerAsSent,
                                 const char* peer);
// The peer's rendezvous TLV 5 other than IMSP (protection on): `sender`
// normalized, `senderAsSent` as the server gave it.
QELError sHandlePeerRendezvous(QELProxyContext* context, QELProxyOSCARCmd* command,
                               const QELProxyOSCARTlv* tlv5, std::string_view senderAsSent,
                               const char* sender);

// The peer's file-transfer proposal (request type 0, a listed sender): a
// record for its later connection; a protected invitation is restored for
// the client with the file's size before protection.
QELError sHandlePeerFileProposal(QELProxyContext* context, QELProxyOSCARCmd* command,
                                 const QELProxyOSCARTlv* tlv5, std::string_view senderAsSent,
                                 const char* sender);
// The client's file-transfer proposal: the peer is sent a notice through the
// IMSP session; once established, the proposal is recorded for its later
// connection, its port comes from the host and its invitation is protected.
// May rebuild the command's bytes (its chain is then dropped).
QELError sHandleOutgoingFile(QELProxyContext* context, QELProxyOSCARCmd* command,
                             std::string_view peerScreenName, const u8* cookie, u16 requestType);

// The command's rendezvous TLV: the first TLV 5 of at least 26 bytes.
const QELProxyOSCARTlv* qelOSCARRendezvousTlv(const QELProxyOSCARTlv* chain);

// Inner TLVs a proposal's handling reads: false when one of them (the first
// of its type) is too short for the field read from it.
bool qelOSCARRendezvousTlvsSound(const QELProxyOSCARTlv* chain);

// Raises a direct-connection event (0x208-0x20A) with the cookie; the
// host's answer.
QELError qelOSCARRaiseDirectConnect(QELProxyContext* context, u32 type, QELProxyDirection direction,
                                    const u8* cookie, u32 address, u16 port,
                                    u16* answeredPort = nullptr);

// Records of this connection for a proposal: cookie, the peer's name as
// the proposal gave it, the own name and a hold on the buddy list.
QELError qelOSCARNewDirectIMRecord(QELProxyContext* context, const u8* cookie,
                                   std::string_view peer, u32 address, u16 port,
                                   struct QELProxyODC2Data** out);
// The file record from TLV 0x2711 (at least 8 bytes): kind, file count,
// total size and the file name, bounded by the value and cut at 255 bytes.
QELError qelOSCARNewFileRecord(QELProxyContext* context, const u8* cookie, std::string_view peer,
                               const QELProxyOSCARTlv* info, u32 address, u16 port,
                               bool proxied, struct QELProxyOFT2Data** out);

// An inner chain of the command, freed with this.
struct OSCARInnerChain {
    QELProxyOSCARTlv* tlvs = nullptr;
    OSCARInnerChain() = default;
    OSCARInnerChain(const OSCARInnerChain&) = delete;
    OSCARInnerChain& operator=(const OSCARInnerChain&) = delete;
    ~OSCARInnerChain() { sFreeTlvChain(&tlvs); }
};
