// The capability table: every OSCAR capability identifier the proxy knows,
// with the bit that stands for it in capability masks, and the rows the
// handlers name.
#pragma once

#include "QELtypes.h"

struct QELProxyOSCARTlv;

struct QELProxyOSCARCapability {
    i32 flag; // negative ends the table
    u8 identifier[16];
};

constexpr u32 kOSCARCapRows = 26;
// The rows and the end row.
extern const QELProxyOSCARCapability sOSCARCaps[kOSCARCapRows + 1];

// Rows used by name.
enum : u32 {
    kOSCARCapRow_Own = 0,
    kOSCARCapRow_FileTransfer = 2,
    kOSCARCapRow_DirectIM = 4,
    kOSCARCapRow_BuddyIcon = 5,
    kOSCARCapRow_Passed = 7,
    kOSCARCapRow_Logged = 8,
    kOSCARCapRow_OtherEncryption = 20,
    kOSCARCapRow_SecureIM = 24,
    kOSCARCapRow_Reported = 25
};

// The own identifier is recognised by its first bytes ("QEL IMSP") whatever
// version it carries in its last two.
constexpr u32 kOSCARCapOwnPrefixLength = 8;

inline u32 qelOSCARCapFlag(u32 row)
{
    return static_cast<u32>(sOSCARCaps[row].flag);
}

// True when the 16 bytes begin with the own identifier's prefix.
bool qelOSCARIsOwnIdentifier(const u8* identifier);

// ORs into *mask the flag of every row that one of the TLV's whole 16-byte
// identifiers equals (the own row also on its prefix); 0.
QELError sGetCapabilities(const QELProxyOSCARTlv* tlv, u32* mask);
