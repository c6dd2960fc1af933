#include "sdk/smime_job.h"

#include <gtest/gtest.h>

namespace sdktest {

QELError RecordingJob::Handle(QELContext*, QELEvent* event, void* self)
{
    auto& job = *static_cast<RecordingJob*>(self);
    RecordedEvent r;
    r.type = event->type;
    r.event = *event;
    if (event->type == kQELEvent_Recipients) {
        const auto& d = event->data.recipientsData;
        r.keyIDs.assign(d.keyIDs, d.keyIDs + d.keyIDCount);
        if (d.recipientSet != nullptr)
            QELCountKeys(d.recipientSet, &r.recipientSetCount);
    } else if (event->type == kQELEvent_Decryption) {
        const auto& d = event->data.decryptionData;
        r.keyIDs.assign(d.keyIDs, d.keyIDs + d.keyIDCount);
    } else if (event->type == kQELEvent_InsertKey) {
        const auto& d = event->data.insertKeyData;
        r.inserted.assign(d.data, d.data + d.length);
    } else if (event->type == kQELEvent_Output) {
        ++job.deliveries;
    } else if (event->type == kQELEvent_DetachedSignature && job.signedData) {
        EXPECT_EQ(QELAddJobOptions(event->job,
                                   QELODetachedSig(QELOInputBuffer(job.signedData->data(),
                                                                   static_cast<u32>(job.signedData->size())),
                                                   QELOLastOption),
                                   QELOLastOption),
                  kQELError_NoErr);
    }
    job.events.push_back(std::move(r));
    auto it = job.answers.find(event->type);
    return it == job.answers.end() ? kQELError_NoErr : it->second;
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

QELError DecodeWith(QELContext* context, const Bytes& input, QELKeyDB* db, RecordingJob& job,
                    u32 criterion, bool sendEventIfKeyFound)
{
    void* out = nullptr;
    u32 length = 0;
    const QELError error = QELDecode(
        context, QELOInputBuffer(input.data(), static_cast<u32>(input.size())),
        QELOEventHandler(&RecordingJob::Handle, &job), db ? QELOKeyDBRef(db) : QELONullOption,
        QELOSendEventIfKeyFound(sendEventIfKeyFound ? 1 : 0), QELOInputFormat(12000),
        QELOSMIMEMatchCriterion(criterion), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
        QELOLastOption);
    job.content.assign(static_cast<u8*>(out), static_cast<u8*>(out) + length);
    QELFreeData(out);
    return error;
}

}  // namespace sdktest
