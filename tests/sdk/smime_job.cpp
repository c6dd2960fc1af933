#include "smime_job.h"

namespace sdktest {

QELError RecordingJob::Raise(u32 type, QELEvent& event)
{
    RecordedEvent r;
    r.type = type;
    event.type = type;
    r.event = event;
    if (type == kQELEvent_Recipients) {
        const auto& d = event.data.recipientsData;
        r.keyIDs.assign(d.keyIDs, d.keyIDs + d.keyIDCount);
        if (d.recipientSet != nullptr)
            QELCountKeys(d.recipientSet, &r.recipientSetCount);
    } else if (type == kQELEvent_Decryption) {
        const auto& d = event.data.decryptionData;
        r.keyIDs.assign(d.keyIDs, d.keyIDs + d.keyIDCount);
    } else if (type == kQELEvent_InsertKey) {
        const auto& d = event.data.insertKeyData;
        r.inserted.assign(d.data, d.data + d.length);
    }
    events.push_back(std::move(r));
    auto it = answers.find(type);
    return it == answers.end() ? kQELError_NoErr : it->second;
}

std::optional<std::span<const u8>> RecordingJob::SignedData()
{
    if (!signedData)
        return std::nullopt;
    return std::span<const u8>(*signedData);
}

QELError RecordingJob::Deliver(std::span<const u8> bytes)
{
    ++deliveries;
    content.insert(content.end(), bytes.begin(), bytes.end());
    return kQELError_NoErr;
}

std::string RecordingJob::Types() const
{
    std::string text;
    for (const RecordedEvent& r : events) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(r.type);
        if (r.type == kQELEvent_Analyze)
            text += "(" + std::to_string(r.event.data.analyzeData.sectionType) + ")";
    }
    return text;
}

const RecordedEvent* RecordingJob::First(u32 type) const
{
    for (const RecordedEvent& r : events)
        if (r.type == type)
            return &r;
    return nullptr;
}

std::vector<const RecordedEvent*> RecordingJob::All(u32 type) const
{
    std::vector<const RecordedEvent*> found;
    for (const RecordedEvent& r : events)
        if (r.type == type)
            found.push_back(&r);
    return found;
}

QELError DecodeWith(const Bytes& input, QELKeyDB* db, RecordingJob& job, u32 criterion,
                    bool sendEventIfKeyFound)
{
    qel::sdk::SMIMEDecodeSettings settings;
    settings.db = db;
    settings.criterion = criterion;
    settings.sendEventIfKeyFound = sendEventIfKeyFound;
    return qel::sdk::DecodeSMIME(input, settings, job);
}

}  // namespace sdktest
