// Peer connections of the OSCAR layer (direct IM and file transfer): frame
// builders, established buddies with fixed keys, and pending records made
// the way the proposal handling makes them.
#pragma once

#include <string>

#include "im/buddy/buddy_list.h"
#include "im/oscar/login_frames.h"
#include "im/oscar/oscar_records.h"

namespace peertest {

using namespace oscartest;

// A direct-IM frame (48-byte header) carrying `payload`.
std::string ODC2(const std::string& cookie, const std::string& payload);

// A file-transfer header; `length` bytes in all (256 as clients send them).
struct OFT2Header {
    u16 type = 0x0101;
    std::string cookie;
    u32 totalSize = 0;
    u32 size = 0;
    u32 received = 0; // bytes already received (offset 60)
    std::string fileName = "notes.txt";
    u16 length = 256;
};
std::string OFT2(const OFT2Header& header);

// A buddy in state 3 with fixed direction keys; the initiator's I2R key is
// the other side's R2I key, so two lists made this way talk to each other.
QELProxyIMBuddy* Established(QELProxyIMBuddyList* list, const char* name, bool initiator);

// Records in their chains, holding `list` and copying `own`.
QELProxyODC2Data* InsertDirectIM(const std::string& cookie, const std::string& peer,
                                 const std::string& own, QELProxyIMBuddyList* list);
QELProxyOFT2Data* InsertFile(const std::string& cookie, const std::string& peer,
                             const std::string& own, QELProxyIMBuddyList* list,
                             const std::string& fileName = "notes.txt");

// A Data message of `buddy`'s direction as `context` makes it.
std::string MakeData(QELProxyContext* context, QELProxyIMBuddy* buddy, const std::string& text);
// The plaintext of a Data message (kind byte included) for `buddy`; empty
// and a failed expectation when it does not decode.
std::string ReadData(QELProxyContext* context, QELProxyIMBuddy* buddy, const std::string& message);

} // namespace peertest
