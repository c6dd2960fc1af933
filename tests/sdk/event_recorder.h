// An SDK event handler for decode tests: records the event sequence in a
// compact text ("1; 13(0) 8(0) 11 14(0); 2") and what the events carried,
// and answers as a test asks.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sdk/helpers.h"

namespace sdktest {

struct RecordedSignature {
    QELKeyID id;
    QELKeyDBObj* key;
    u8 checked, verified, revoked, expired;
    u32 validity, hash;
    QELTime created;
    std::string charset;
};

class EventRecorder {
public:
    static QELError Handler(QELContext* context, QELEvent* event, void* self);
    QELOptionList* Option() { return QELOEventHandler(Handler, this); }

    std::string sequence;
    std::vector<std::vector<QELKeyID>> recipients;
    std::vector<std::vector<QELKeyID>> decryptions;
    std::vector<std::string> decryptionCharsets;
    std::vector<u32> ciphers;
    std::vector<RecordedSignature> signatures;
    std::vector<std::string> outputs;           // per Output event, when sectionOutputs is set
    std::vector<std::string> fileNames;
    std::vector<u64> offsets;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<QELError, u32>> errors;
    std::vector<std::string> insertedKeys;
    int passphraseEvents = 0;

    // Answers.
    bool sectionOutputs = false;                // add an output block at every Output event
    QELError analyzeAnswer = 0;                 // at Analyze (for analyzeType)
    u32 analyzeType = 0xFFFFFFFF;
    std::string signedData;                     // added at DetachedSignature when set
    bool giveSignedData = false;
    std::vector<std::string> passphrases;       // added in turn at Passphrase events
    QELError passphraseAnswer = 0;

private:
    void Collect();
    std::deque<void*> blocks_;  // stable addresses for the layer to fill
    std::deque<u32> lengths_;

public:
    ~EventRecorder();
};

}  // namespace sdktest
