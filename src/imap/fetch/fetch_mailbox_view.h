// What reading a FETCH request needs of the selected mailbox: its message
// count, the UID at a position, and the bracketing search of a UID among
// positions. The selected-mailbox shadow offers these; tests script them.
#pragma once

#include "QELproxy.h"

namespace QELProxy {

class FetchMailboxView {
public:
    virtual ~FetchMailboxView() = default;

    virtual u32 Count() = 0;
    // The UID of message `seq` (1..Count()); may ask the server, may throw.
    virtual u32 GetMessageUID(u32 seq) = 0;
    // Binary search of `uid` among positions low..high (both at least 1):
    // its position when a message has it, else 0; *below is then the last
    // position whose UID is smaller and *above the first whose UID is larger
    // (both the position when found).
    virtual u32 GetMessageIndex(u32 uid, u32 low, u32 high, unsigned long* below,
                                unsigned long* above) = 0;
};

} // namespace QELProxy
