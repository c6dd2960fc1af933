// Entry point of the partitioned format, not yet available.
#include "mail/encrypt/part_encoders.h"

#include "QELerrors.h"
#include "core/log/logging.h"

QELError QELMailEncryptAndSignPartPartitioned(QELContext*, QELKeySet*, QELKeyDBObj*, QELOptionList*, QELOptionList*,
                                              u32*, u32*, u32*, u8* changed, QELMailPart**)
{
    if (changed)
        *changed = 0;
    return QELProxyLogResult(kQELError_NotAvailable, "QELMailEncryptAndSignPartPartitioned");
}
