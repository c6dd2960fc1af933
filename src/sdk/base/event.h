// Raising SDK events: the common header of the record is filled here, the
// per-type data by the caller.
#pragma once

#include "QELsdk.h"

namespace qel::sdk {

// Calls the handler with the record's type, job and context set; the answer
// is the handler's. No handler answers 0.
QELError RaiseEvent(QELEventHandlerProcPtr handler, void* userValue, QELContext* context,
                    QELJob* job, u32 type, QELEvent& event) noexcept;

}  // namespace qel::sdk
