// OSCAR wire records: one command (a FLAP, a direct-IM frame, a file-transfer
// frame or a piece of another stream) with its parsed FLAP header, SNAC
// header and TLV chain pointing into its bytes; reading a command through the
// host, the parsers, writing with the FLAP sequence renumbered per
// direction, replacing one TLV's value, and the layer's string routines.
// Every record, buffer and string of a command comes from the connection's
// SDK context manager. All integers on the wire are big-endian.
//
// Every read of peer bytes is bounded: a fixed-size field is read only when
// its bytes are there, and a TLV only when it ends inside its enclosing value
// (the FLAP payload, a frame, or a TLV's value) and inside the bytes read.
#pragma once

#include "QELproxy.h"
#include "QELsdk.h"

struct QELProxyContext;

// Stream kinds of a command.
enum : u16 {
    kOSCARStream_FLAP = 5190,
    kOSCARStream_DirectIM = 4443,
    kOSCARStream_FileTransfer = 4444, // headers, protected and raw file data
    kOSCARStream_Other = 4445
};

constexpr u32 kOSCARFlapHeaderSize = 6;
constexpr u32 kOSCARSnacHeaderSize = 10;

struct QELByteStream {
    u8* bytes;
    u32 length;
    u32 position; // the parsers' read cursor
};

struct QELProxyOSCARFlap {
    u8 marker; // '*'
    u8 channel;
    u16 sequence;
    u16 payloadLength;
    u8* data; // first payload byte
};

struct QELProxyOSCARSnac {
    u16 family;
    u16 subtype;
    u16 flags;
    u32 requestID;
    u16 extensionLength;
    u8* extension;
    u8* data; // first byte after header and extension
};

struct QELProxyOSCARTlv {
    u16 type;
    u16 length;
    u8* value; // inside the command's bytes, never copied
    QELProxyOSCARTlv* next;
};

struct QELProxyOSCARCmd {
    u8 direction;   // source: 1 client, 3 server or peer
    u16 streamKind; // kOSCARStream_*
    QELProxyOSCARFlap* flap;
    QELProxyOSCARSnac* snac;
    QELProxyOSCARTlv* tlvs;
    QELByteStream* bytes;
};

// A stream of `length` bytes: a copy of `bytes`, or zero-filled without them.
QELByteStream* sNewByteStream(QELProxyContext* context, const u8* bytes, u32 length, u32 position);
QELProxyOSCARCmd* sNewOscarCmd(QELProxyContext* context);
void sFreeOscarCmd(QELProxyOSCARCmd** command);
void sFreeTlvChain(QELProxyOSCARTlv** chain);

// Fills the stream from its position to its length from side 1 or 3: first
// with bytes pushed back for that side, then through read events. A non-zero
// answer is returned at once; a read of 0 bytes gives -11969. The position
// does not move. `streamKind` (0 while unknown) only names the bytes in the
// level-4 log.
QELError sReadFixedLength(QELProxyContext* context, QELByteStream* stream, u8 direction,
                          u16 streamKind = 0);
// Keeps bytes read beyond a command for the next read of that side.
QELError qelOSCARPushBack(QELProxyContext* context, u8 side, const u8* bytes, u32 length);

// The end (offset in the command's bytes) that bounds the command's TLVs:
// the end of the FLAP payload for a FLAP, else the end of the bytes; never
// beyond the bytes read.
u32 qelOSCARPayloadEnd(const QELProxyOSCARCmd* command);

// Parsers at the stream's position; each moves it on. -12000 for a field
// whose bytes are not there, a FLAP marker other than '*', or a TLV that runs
// past `end`; -11999 without memory.
QELError sLoadFlap(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sLoadSnac(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sLoadTlv(QELProxyContext* context, QELProxyOSCARCmd* command, QELProxyOSCARTlv* tlv,
                  u32 end);
// Loads `first` (allocated by the caller) and, while bytes remain before
// `end`, the count is below `countLimit` and the bytes consumed are below
// `budget`, further TLVs linked behind it. A TLV once started is loaded whole.
QELError sLoadTlvChain(QELProxyContext* context, QELProxyOSCARCmd* command,
                       QELProxyOSCARTlv* first, u32 budget, u32 countLimit, u32 end);
// The first TLV of a type in a chain, or none.
QELProxyOSCARTlv* qelOSCARFindTlv(QELProxyOSCARTlv* chain, u16 type);

// Sends the command to direction 2 or 4 in one write event. A FLAP gets the
// direction's next sequence number (counters wrap to 0 after 0x8000); a FLAP
// to another direction is refused with -12000 and nothing is sent.
QELError sWriteOscarCmd(QELProxyContext* context, QELProxyOSCARCmd* command, u8 direction);

// Replaces a TLV's value by `length` bytes: the bytes before, the new value,
// the bytes after; the FLAP payload length and the TLV's length follow; the
// headers and chain are dropped and the position is 0 (parse again). -12000
// and nothing changed when a 16-bit length would pass 0xFFFF.
QELError sChangeTlvData(QELProxyContext* context, QELProxyOSCARCmd* command,
                        QELProxyOSCARTlv* tlv, const u8* value, u32 length);

// A zero-filled copy from the SDK context's manager, or none.
char* sStrDup(QELContext* sdk, const char* text);
// The first place where the whole needle fits within `haystackLength` bytes
// and matches ignoring ASCII case, or none.
const char* sStriNStr(const char* haystack, const char* needle, u32 haystackLength);
// The first byte-exact match, or none (also for an empty or longer needle).
const u8* sMemNMem(const u8* haystack, u32 haystackLength, const u8* needle, u32 needleLength);
// At most `length` bytes of the name up to a NUL, ASCII lower case, without
// blanks (0x20); from the connection's manager, freed with QELFreeData.
char* sNormalizeAIMNick(QELProxyContext* context, const char* name, u32 length);
