// What the FETCH response handling gathers from one server FETCH response
// and what the proxy's own FETCH response is written from.
#pragma once

#include <cstddef>
#include <memory>

#include "QELproxy.h"
#include "imap/frame/buffer.h"

namespace QELProxy {

class IMAPProxy;
class IMAPCacheMessage;

inline constexpr QELProxyMailMatch kUnsetRange{-1, -1, 0, nullptr};

inline bool IsSetRange(const QELProxyMailMatch& range) noexcept
{
    return range.start >= 0 && range.end >= range.start;
}

// One server FETCH response, as its items were read. Ranges are offsets in
// the server window, the blank before an item's data included.
struct FetchResponseItems {
    QELProxyMailMatch envelope = kUnsetRange;
    QELProxyMailMatch flags = kUnsetRange;
    QELProxyMailMatch internalDate = kUnsetRange;
    QELProxyMailMatch body = kUnsetRange;          // the BODY item's structure
    QELProxyMailMatch bodystructure = kUnsetRange; // the BODYSTRUCTURE item's
    QELProxyMailMatch section = kUnsetRange;       // a BODY[section] item's data
    bool sectionQuoted = false;
    std::shared_ptr<IMAPCacheMessage> cached;
    Buffer<unsigned char, MallocAllocator> decoded;
    bool decodedNow = false;
    // The decoded buffer holds a processed message that was not cached: it
    // is answered with a structure built from itself.
    bool decodedUncached = false;
    bool plainSection = false;
    bool sawUID = false;
    bool sawSection = false; // a whole-message BODY[] item
};

// The sources of one FETCH response of the proxy's own.
struct FetchReplySources {
    const unsigned char* bodystructure = nullptr; // a stored BODYSTRUCTURE text
    size_t bodystructureLength = 0;
    const unsigned char* message = nullptr; // the message the items are built from
    size_t messageLength = 0;
    QELProxyMailMatch envelope = kUnsetRange;
    QELProxyMailMatch flags = kUnsetRange;
    QELProxyMailMatch internalDate = kUnsetRange;
    // A plain message: the server's own BODY and BODYSTRUCTURE items are
    // copied when it sent them, and its size is told unpadded.
    bool plain = false;
    QELProxyMailMatch serverBody = kUnsetRange;
    QELProxyMailMatch serverBodystructure = kUnsetRange;
    unsigned long size = 0;
};

// Writes one FETCH response for message `seq` and queues it for the client
// in one piece; on failure nothing is queued. Never throws.
QELError WriteFetchReply(IMAPProxy& session, unsigned long seq,
                         const FetchReplySources& sources) noexcept;

} // namespace QELProxy
