// A recording job for the S/MIME decode: keeps every event (with copies of
// what the records point to), the delivered content, and answers as told.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers.h"
#include "sdk/smime_decode.h"

namespace sdktest {

struct RecordedEvent {
    u32 type = 0;
    QELEvent event{};
    std::vector<QELKeyID> keyIDs;  // recipients or decryption
    u32 recipientSetCount = 0;
    Bytes inserted;
};

class RecordingJob : public qel::sdk::SMIMEDecodeJob {
public:
    QELError Raise(u32 type, QELEvent& event) override;
    std::optional<std::span<const u8>> SignedData() override;
    QELError Deliver(std::span<const u8> content) override;

    // "1 13 8(3) 9 23 11 14 2"
    std::string Types() const;
    const RecordedEvent* First(u32 type) const;
    std::vector<const RecordedEvent*> All(u32 type) const;

    std::optional<Bytes> signedData;  // offered at event 16
    std::map<u32, QELError> answers;  // answer per event type
    Bytes content;
    u32 deliveries = 0;
    std::vector<RecordedEvent> events;
};

// Decodes with the database and criterion; the job records.
QELError DecodeWith(const Bytes& input, QELKeyDB* db, RecordingJob& job, u32 criterion = 3,
                    bool sendEventIfKeyFound = false);

}  // namespace sdktest
