// The MsgWorkOnly service row: contexts that hold only the common mail
// record, for processing messages without a connection. They have no filter
// routine, so running one as a connection answers -11975.
#include "core/service/service_registry.h"
#include "mailproxy/common/mail_context.h"

namespace {

constexpr QELProxyServiceRoutines kMsgWorkOnly = {
    sizeof(QELProxyMailContext),
    nullptr, // init
    nullptr, // cleanup
    &QELProxyMailInitializeContextData,
    &QELProxyMailFreeContextData,
    nullptr, // filter stream
    nullptr, // idle
};

const QELProxyServiceRegistrar sRow(kQELProxyService_MsgWorkOnly, kMsgWorkOnly);

} // namespace
