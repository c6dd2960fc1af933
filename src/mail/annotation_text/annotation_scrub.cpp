// The scrub before annotating: every text leaf of the message that is not an
// attachment, embedded messages entered, so that no forged line survives
// beside the lines this step writes.
#include "mail/annotation_text/annotate_message.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotate/spoof_defence.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_visitor.h"

namespace {

constexpr i32 kWalkDepth = 40;

struct Scrub {
    QELContext* context;
    u8 scrubbed;
};

QELError sScrubProc(QELMailPart* part, void* user)
{
    auto* state = static_cast<Scrub*>(user);
    if (part->kind == kQELMailPartEmbedded)
        return QELMailIterateParts(QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(part)),
                                   sScrubProc, user, kWalkDepth);
    if (part->kind != kQELMailPartLeaf || part->attachment)
        return 0;
    u8 scrubbed = 0;
    const QELError error = QELMailSpoofDetectPart(state->context, part, &scrubbed);
    state->scrubbed |= scrubbed;
    return error;
}

} // namespace

QELError QELMailScrubBeforeAnnotating(QELContext* context, QELMailMessage* message, u8* scrubbed)
{
    if (scrubbed)
        *scrubbed = 0;
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailScrubBeforeAnnotating");
    Scrub state{context, 0};
    const QELError error = QELMailIterateParts(QELMailPeekMessageTopPart(message), sScrubProc, &state, kWalkDepth);
    if (scrubbed)
        *scrubbed = state.scrubbed;
    return error ? QELProxyLogResult(error, "QELMailScrubBeforeAnnotating") : 0;
}
