// Traffic entries of the mail layer's log, judged by the context's own
// credential classifier and its credential mark.
#include "mailproxy/common/mail_traffic_log.h"

#include <new>
#include <vector>

#include "core/log/log_levels.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_context.h"

namespace {

u8 sClassifiedDirection(u8 direction)
{
    if (direction >= kQELProxyDirection_FromClient && direction <= kQELProxyDirection_FromServer)
        return direction;
    return kQELProxyDirection_ToServer;
}

} // namespace

const char* QELProxyMailDirectionWord(u8 direction)
{
    switch (direction) {
    case kQELProxyDirection_FromClient:
        return "from client";
    case kQELProxyDirection_ToClient:
        return "to client";
    case kQELProxyDirection_FromServer:
        return "from server";
    default:
        return "to server";
    }
}

void QELProxyMailLogTraffic(QELProxyMailContext* mail, u8 direction, const char* label,
                            const u8* bytes, u32 length)
{
    if (mail == nullptr || bytes == nullptr || length == 0)
        return;
    direction = sClassifiedDirection(direction);
    if (QELProxyEffectiveLogLevel(&mail->header) < kQELProxyLogLevel_DebugData) {
        // Nothing is logged, so nothing is classified (it would cost more
        // than the copy); the classifier assumes the worst until it has seen
        // enough again, so raising the level mid-session shows no SASL line.
        QELTrafficGuardMissed(&mail->trafficGuard, direction);
        return;
    }
    std::vector<QELTrafficSpan> spans;
    bool whole = mail->credentialMark != 0;
    try {
        QELTrafficGuardFeed(&mail->trafficGuard, direction, bytes, length, &spans);
    } catch (const std::bad_alloc&) {
        whole = true; // no memory for the spans: only the length is logged
    }
    const QELTrafficSpan all{0, length};
    _qelProxyLogDebugDataWithheld(&mail->header, label, bytes, length,
                                  whole ? &all : spans.data(),
                                  whole ? 1 : static_cast<u32>(spans.size()));
}

void QELProxyMailSetCredentialMark(QELProxyMailContext* mail, u8 on)
{
    if (mail != nullptr)
        mail->credentialMark = on ? 1 : 0;
}
