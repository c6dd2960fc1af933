// Finding a part's detached signature file ("<name>.sig") among the
// attachments of its message. One index of attachment names per message
// serves every part of a run, so a message with many attachments is walked
// once rather than once per attachment. Internal to secure/.
#pragma once

#include "QELtypes.h"

#include <string>
#include <unordered_map>

struct QELMailPart;
struct QELMailMessage;

namespace qelsecure {

class SignatureFinder {
public:
    // The signature part for `part` (null for none).
    QELError Find(QELMailPart* part, QELMailPart*& signature);

private:
    struct Index {
        QELError error = 0;  // of the walk that built it
        std::unordered_map<std::string, QELMailPart*> byName;  // lower-case name: last attachment
    };
    Index& IndexFor(QELMailPart* part);

    std::unordered_map<const void*, Index> fIndexes;  // by message (or root part)
};

} // namespace qelsecure
