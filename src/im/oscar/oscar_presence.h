// Presence, profile and buddy icons inside the OSCAR layer: the calls the
// handlers of instant messages and rendezvous share with the presence
// handlers, and a buddy looked up under its list's lock.
#pragma once

#include <initializer_list>
#include <string_view>

#include "QELproxy.h"
#include "im/buddy/buddy_list.h"
#include "im/oscar/oscar_wire.h"

struct QELProxyContext;

// `AIMUserInfo`: the user value of a buddy whose icon hash the client is
// shown in substitute form (32 bytes of the list's SDK context).
struct AIMUserInfo {
    u8 realHash[16];
    u8 substituteHash[16];
};

// A normalized screen name of the connection's context, freed with it.
struct OSCARNormalizedName {
    char* text = nullptr;
    OSCARNormalizedName() = default;
    OSCARNormalizedName(const OSCARNormalizedName&) = delete;
    OSCARNormalizedName& operator=(const OSCARNormalizedName&) = delete;
    ~OSCARNormalizedName() { QELFreeData(text); }
};

// The buddy of a normalized name, the list's mutex held while this lives
// (exactly when the lookup took it).
class OSCARBuddyLookup {
public:
    OSCARBuddyLookup(QELProxyIMBuddyList* list, const char* name);
    ~OSCARBuddyLookup() { Release(); }
    OSCARBuddyLookup(const OSCARBuddyLookup&) = delete;
    OSCARBuddyLookup& operator=(const OSCARBuddyLookup&) = delete;
    QELProxyIMBuddy* get() const { return fBuddy; }
    void Release();

private:
    QELProxyIMBuddyList* fList;
    QELProxyIMBuddy* fBuddy;
    bool fLocked;
};

// The profile banner (ASCII) with the product's web address.
std::string_view qelOSCARProfileBanner();
// The profile with the banner: a new block of the connection's SDK context
// of *newLength bytes, an unchanged copy when the banner would make it
// longer than 1023 bytes; none without memory.
u8* sCreateUserInfo(QELProxyContext* context, const u8* profile, u32 length, u32* newLength);

// The text "2" to "aolsystemmsg": the other session of the user does not
// protect its messages.
QELError sSendSystemMessageTwo(QELProxyContext* context);

// Protection switched off (suspend) or on (resume) for the user: keys
// usable, user information and status text; the status only with option
// 0x020. The result of the last send that failed, else 0.
QELError qelOSCARSwitchPresence(QELProxyContext* context, bool on);

// A system message from "aolsystemmsg": `text` is the message fragment after
// its character set, `tlvs` the message's TLV chain. 0 forwards, 2
// consumes, any other code ends the connection.
QELError sHandleSystemMessage(QELProxyContext* context, const u8* text, u32 length,
                              QELProxyOSCARTlv* tlvs);

// Drops a peer from the buddy list (logs 20 or 21 for a listed one); 0 also
// when it is not listed.
QELError sRemoveBuddyFromList(QELProxyContext* context, const char* name);

// Icon hashes of a presence notice's TLV 0x1D for a listed buddy: the real
// hashes are kept, the client is shown substitutes.
QELError qelOSCARSubstituteIconHashes(QELProxyContext* context, const char* normalizedName,
                                      QELProxyOSCARTlv* tlv);

// The normalized name of the peer whose icon `event` offers, readable by the
// host through QELProxyIMBuddyIconEventPeekPeerName while this lives.
class OSCARIconPeerNameLend {
public:
    OSCARIconPeerNameLend(const QELProxyEvent* event, const char* normalizedName);
    ~OSCARIconPeerNameLend();
    OSCARIconPeerNameLend(const OSCARIconPeerNameLend&) = delete;
    OSCARIconPeerNameLend& operator=(const OSCARIconPeerNameLend&) = delete;

private:
    const QELProxyEvent* fOuterEvent;
    const char* fOuterName;
};

// A rendezvous from the peer that carries a buddy icon (capability row 5):
// with option 0x080, protection on, request type 0 and a listed sender, the
// icon is offered to the host, whose replacement goes to the client. `tlv5`
// is the rendezvous TLV of the command's chain; the chain is dropped when
// the command is rebuilt. 0 forwards; a non-zero answer of the host ends the
// connection.
QELError sHandleIconRendezvous(QELProxyContext* context, QELProxyOSCARCmd* command,
                               const QELProxyOSCARTlv* tlv5, const char* sender);

// Helpers of the handlers: the FLAP and SNAC headers parsed again over the
// command's bytes; the command's bytes replaced by a new block (headers and
// chain dropped, then the headers parsed again).
QELError qelOSCARReparseHeaders(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError qelOSCARReplaceBytes(QELProxyContext* context, QELProxyOSCARCmd* command, u8* bytes,
                              u32 length);
// The value of inner TLV 0x2711 of a rendezvous TLV 5 of the command: its
// offset in the command's bytes and its length; false when the inner chain
// cannot be read or holds no such TLV.
bool qelOSCARRendezvousServiceData(QELProxyContext* context, QELProxyOSCARCmd* command,
                                   const QELProxyOSCARTlv* tlv5, u32* at, u32* length);
// The inner chain of a rendezvous TLV 5 (at least 26 bytes, inside the
// payload), read on its own with budget TLV 5 length - 26; none for an empty
// one. -12000 when the bounded reader refuses it; the caller frees it.
QELError qelOSCARLoadRendezvousChain(QELProxyContext* context, QELProxyOSCARCmd* command,
                                     const QELProxyOSCARTlv* tlv5, QELProxyOSCARTlv** chain);
// True when every 16-bit length field at the given offsets stays within 16
// bits after growing by `delta`.
bool qelOSCARLengthFieldsFit(const u8* bytes, std::initializer_list<u32> lengthFields,
                             long long delta);
// The bytes [at, at + oldLength) of the command replaced by `replacement`,
// every byte after them kept, each length field grown by the difference and
// the headers parsed again. False (nothing changed) when a length field
// would leave 16 bits, or without memory (err -11999).
bool qelOSCARReplaceSpan(QELProxyContext* context, QELProxyOSCARCmd* command, u32 at,
                         u32 oldLength, const u8* replacement, u32 newLength,
                         std::initializer_list<u32> lengthFields, QELError& err);
// The TLV chain at `offset` with a count limit; nothing (0) when no byte is
// left there or the limit is 0.
QELError qelOSCARLoadTlvsCounted(QELProxyContext* context, QELProxyOSCARCmd* command, u32 offset,
                                 u32 budget, u32 countLimit);
