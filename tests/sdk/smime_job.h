// A recording handler for S/MIME decodes through QELDecode: keeps every
// event (with copies of what the records point to) and the output, offers
// signed data at event 16 and answers as told.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sdk/helpers.h"

namespace sdktest {

struct RecordedEvent {
    u32 type = 0;
    QELEvent event{};
    std::vector<QELKeyID> keyIDs;  // recipients or decryption
    u32 recipientSetCount = 0;
    Bytes inserted;
};

class RecordingJob {
public:
    static QELError Handle(QELContext* context, QELEvent* event, void* self);

    // "1 13 8(3) 9 23 11 14 2"
    std::string Types() const;
    const RecordedEvent* First(u32 type) const;

    std::optional<Bytes> signedData;  // added at event 16
    std::map<u32, QELError> answers;  // answer per event type
    Bytes content;                    // the decode's output
    u32 deliveries = 0;               // Output events
    std::vector<RecordedEvent> events;
};

// QELDecode of an S/MIME input with the database (none: without
// QELOKeyDBRef) and criterion, recorded by the job.
QELError DecodeWith(QELContext* context, const Bytes& input, QELKeyDB* db, RecordingJob& job,
                    u32 criterion = 3, bool sendEventIfKeyFound = false);

}  // namespace sdktest
