// Owners of the crypto layer's objects that qelhost keeps: contexts, key
// databases and key iterators; and the text of a result code.
#pragma once

#include <memory>
#include <string>

#include "QELsdk.h"

namespace qelhost {

struct SdkContextFree {
    void operator()(QELContext* context) const { QELFreeContext(context); }
};
struct KeyDBFree {
    void operator()(QELKeyDB* db) const { QELFreeKeyDB(db); }
};
struct KeyIterFree {
    void operator()(QELKeyIter* iter) const { QELFreeKeyIter(iter); }
};

using SdkContextPtr = std::unique_ptr<QELContext, SdkContextFree>;
using KeyDBPtr = std::unique_ptr<QELKeyDB, KeyDBFree>;
using KeyIterPtr = std::unique_ptr<QELKeyIter, KeyIterFree>;

// "CODE (text)", the text from the crypto layer when it has one.
std::string DescribeCode(QELError code);

} // namespace qelhost
