// The mail layer's clock over the core's millisecond clock and SDK time.
#include "mailproxy/common/mail_clock.h"

#include "core/text/clock.h"
#include "mailproxy/common/test_seams.h"

u32 QELProxyMailMilliseconds()
{
    const u32 now = QELProxyMailTestMilliseconds ? QELProxyMailTestMilliseconds()
                                                 : QELGetMilliseconds();
    return now != 0 ? now : 1;
}

QELTime QELProxyMailSeconds()
{
    return QELProxyMailTestSeconds ? QELProxyMailTestSeconds() : QELGetTime();
}
