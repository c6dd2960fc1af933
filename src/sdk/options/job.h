// A running encode or decode: its handler, and the options a handler adds
// through QELAddJobOptions while an event is being raised.
#pragma once

#include <vector>

#include "QELsdk.h"
#include "sdk/options/option_list.h"

struct QELJob {
    QELContext* context = nullptr;
    QELEventHandlerProcPtr handler = nullptr;
    void* userValue = nullptr;
    bool inHandler = false;
    u32 event = 0;                          // the event being raised
    std::vector<qel::sdk::Option> added;    // options added during that event
};

namespace qel::sdk {

// Raises an event of the job; options the handler adds are left in
// job.added (cleared first). The answer is the handler's (0 without one).
QELError RaiseJobEvent(QELJob& job, u32 type, QELEvent& event) noexcept;

}  // namespace qel::sdk
