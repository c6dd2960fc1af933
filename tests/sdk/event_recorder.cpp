#include "sdk/event_recorder.h"

#include <gtest/gtest.h>

namespace sdktest {

EventRecorder::~EventRecorder()
{
    for (void* block : blocks_)
        QELFreeData(block);
}

void EventRecorder::Collect()
{
    // Blocks added at the previous Output event are filled by now.
    while (outputs.size() < blocks_.size()) {
        const size_t i = outputs.size();
        outputs.emplace_back(static_cast<char*>(blocks_[i]) ? static_cast<char*>(blocks_[i]) : "", lengths_[i]);
    }
}

QELError EventRecorder::Handler(QELContext*, QELEvent* event, void* self)
{
    auto& r = *static_cast<EventRecorder*>(self);
    r.Collect();
    const u32 type = event->type;
    auto add = [&](const std::string& text) {
        if (!r.sequence.empty())
            r.sequence += type == kQELEvent_BeginLex || type == kQELEvent_Final ? "; " : " ";
        r.sequence += text;
    };
    switch (type) {
    case kQELEvent_BeginLex:
        add("13(" + std::to_string(event->data.beginLexData.sectionNumber) + ")");
        r.offsets.push_back(event->data.beginLexData.sectionOffset);
        break;
    case kQELEvent_EndLex: add("14(" + std::to_string(event->data.endLexData.sectionNumber) + ")"); break;
    case kQELEvent_Analyze:
        add("8(" + std::to_string(event->data.analyzeData.sectionType) + ")");
        if (r.analyzeAnswer != 0 && event->data.analyzeData.sectionType == r.analyzeType)
            return r.analyzeAnswer;
        break;
    case kQELEvent_ArmorHeader:
        add(std::string("26(") + event->data.armorHeaderData.name + ")");
        r.headers.emplace_back(event->data.armorHeaderData.name, event->data.armorHeaderData.value);
        break;
    case kQELEvent_Recipients: {
        add("9");
        const auto& d = event->data.recipientsData;
        r.recipients.emplace_back(d.keyIDs, d.keyIDs + d.keyIDCount);
        EXPECT_EQ(d.keyCount, d.keyIDCount);
        break;
    }
    case kQELEvent_Decryption: {
        add("23");
        const auto& d = event->data.decryptionData;
        r.decryptions.emplace_back(d.keyIDs, d.keyIDs + d.keyIDCount);
        r.decryptionCharsets.push_back(d.charset ? d.charset : "");
        r.ciphers.push_back(d.cipherAlgorithm);
        break;
    }
    case kQELEvent_Output:
        add("11");
        r.fileNames.push_back(event->data.outputData.suggestedFileName ? event->data.outputData.suggestedFileName : "");
        if (r.sectionOutputs) {
            r.blocks_.push_back(nullptr);
            r.lengths_.push_back(0);
            return QELAddJobOptions(event->job, QELOAllocatedOutputBuffer(&r.blocks_.back(), 0xFFFFFFFFu, &r.lengths_.back()),
                                    QELOLastOption);
        }
        break;
    case kQELEvent_Signature: {
        add("12");
        const auto& d = event->data.signatureData;
        r.signatures.push_back({d.signingKeyID, d.signingKey, d.checked, d.verified, d.keyRevoked, d.keyExpired,
                                d.keyValidity, d.hashAlgorithm, d.creationTime, d.charset ? d.charset : ""});
        break;
    }
    case kQELEvent_DetachedSignature:
        add("16");
        if (r.giveSignedData)
            return QELAddJobOptions(event->job,
                                    QELODetachedSig(QELOInputBuffer(r.signedData.data(), static_cast<u32>(r.signedData.size())),
                                                    QELOLastOption),
                                    QELOLastOption);
        break;
    case kQELEvent_Passphrase:
        add("6");
        ++r.passphraseEvents;
        if (r.passphraseAnswer != 0)
            return r.passphraseAnswer;
        if (!r.passphrases.empty()) {
            const std::string p = r.passphrases.front();
            r.passphrases.erase(r.passphrases.begin());
            return QELAddJobOptions(event->job, QELOPassphraseBuffer(p.data(), static_cast<u32>(p.size())), QELOLastOption);
        }
        break;
    case kQELEvent_Error:
        add("3(" + std::to_string(event->data.errorData.error) + ")");
        r.errors.emplace_back(event->data.errorData.error, event->data.errorData.sectionNumber);
        break;
    case kQELEvent_InsertKey:
        add("7");
        r.insertedKeys.emplace_back(reinterpret_cast<const char*>(event->data.insertKeyData.data),
                                    event->data.insertKeyData.length);
        break;
    default: add(std::to_string(type)); break;
    }
    return 0;
}

}  // namespace sdktest
