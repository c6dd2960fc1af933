// Credentials of OSCAR frames kept out of the debug journal and the log.
// Frame kinds whose TLV values are secret are registered on a process-wide
// list; over the bytes of a frame that have arrived so far, the layer finds
// the spans to withhold: the values of the secret TLVs, and every arrived
// payload byte from the first one whose frame kind or TLV boundary cannot be
// told yet. The journal learns them through marks (writes) and a secret
// finder (reads); the level-4 log withholds the same spans.
#pragma once

#include <vector>

#include "QELproxy.h"
#include "core/log/logging.h"

struct QELProxyContext;

// One frame kind on the secret list. Registered records must outlive their
// registration (static storage).
struct QELProxyOSCARSecretFrame {
    u8 side;     // source: 1 from the client, 3 from the server
    u8 channel;  // FLAP channel
    u16 family;  // SNAC family and subtype (channel 2 only)
    u16 subtype;
    // Where the TLV chain starts, from the first byte after the SNAC header
    // (channel 2) or the FLAP header: the fixed offset, or the routine's
    // answer (false while the bytes that decide it have not arrived).
    u32 chainOffset;
    bool (*findChainOffset)(const u8* data, u32 available, u32* offset);
    u8 mode; // kOSCARSecret_*
    const u16* types;
    u32 typeCount;
};

enum : u8 {
    kOSCARSecret_AllValues = 0, // every TLV's value
    kOSCARSecret_AllBut = 1,    // every TLV's value but the listed types'
    kOSCARSecret_Only = 2       // the listed types' values
};

void qelOSCARRegisterSecretFrame(const QELProxyOSCARSecretFrame* frame);
void qelOSCARUnregisterSecretFrame(const QELProxyOSCARSecretFrame* frame);

// The spans to withhold in the first `arrived` bytes of a frame from `side`
// (offsets from the frame's first byte).
void qelOSCARFindSecretSpans(const u8* frame, u32 arrived, u8 side,
                             std::vector<QELProxyLogSecretSpan>& spans);

// Marks a whole command's secret spans for the journal's next event.
void qelOSCARMarkSecrets(const u8* frame, u32 length, u8 side);

// Level-4 log entry of bytes read or written: `count` bytes at `from` of a
// frame whose first `from + count` bytes are there. Toward the client only
// the length is logged.
void qelOSCARLogTraffic(QELProxyContext* context, u8 direction, u16 streamKind, const u8* frame,
                        u32 from, u32 count, u8 side);
