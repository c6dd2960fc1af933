#include "sdk/base/event.h"

namespace qel::sdk {

QELError RaiseEvent(QELEventHandlerProcPtr handler, void* userValue, QELContext* context,
                    QELJob* job, u32 type, QELEvent& event) noexcept
{
    if (handler == nullptr)
        return kQELError_NoErr;
    event.type = type;
    event.reserved = 0;
    event.job = job;
    event.context = context;
    return handler(context, &event, userValue);
}

}  // namespace qel::sdk
