// Scrubbing forged annotation lines out of a message's text parts: each
// section is worked on in a copy of its transfer-decoded bytes, and a part
// in which something was defused travels decoded as "8bit".
#include "mail/annotate/spoof_defence.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"
#include "mail/annotate/spoof_scrub_text.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"
#include "mail/walk/part_visitor.h"

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

using namespace qelmail;

namespace {

constexpr i32 kSpoofDetectDepth = 40;
constexpr u32 kSpoofDetectFlags = kQELMailVisitSkipAttachments | kQELMailVisitSkipEmbedded | kQELMailVisitSkipMultiparts;

struct FreeDeleter {
    void operator()(u8* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<u8, FreeDeleter>;

// A copy of the section's transfer-decoded bytes (none for an empty one):
// the section may refer to the caller's read-only input.
QELError sDecodedCopy(QELMailPart* part, u32 index, Buffer& bytes, u32& length)
{
    QELMailBytes decoded;
    u8* data = nullptr;
    length = 0;
    QELError error = QELMailAppendLeafPartSegmentToIOVec(part, decoded.get(), 1, index);
    if (!error)
        error = QELIOVecClaimData(decoded.get(), &data, &length);
    bytes.reset(data);
    return error;
}

// Section `index` gets the defused bytes. Unless the part is already 8bit or
// binary, every other section gets its transfer-decoded bytes, since the
// whole part now travels decoded. Everything is made before the tree
// changes, so a failure leaves the part as it was.
QELError sReplaceSection(QELContext* context, QELMailPart* part, u32 index, Buffer work, u32 length)
{
    auto& sections = part->leaf.sections;
    std::vector<std::unique_ptr<QELMailBytes>> made(sections.size());
    made[index] = std::make_unique<QELMailBytes>();
    QELError error = QELIOVecAppendData(made[index]->get(), work.get(), length, kQELIOVecOwned);
    if (error)
        return error;
    (void)work.release();
    const char* encoding = QELMailPeekPartTransferEncoding(part);
    if (!StrCaseEqual(encoding, "8bit") && !StrCaseEqual(encoding, "binary")) {
        for (u32 j = 0; j < sections.size(); ++j) {
            if (j == index)
                continue;
            made[j] = std::make_unique<QELMailBytes>();
            if ((error = QELMailAppendLeafPartSegmentToIOVec(part, made[j]->get(), 1, j)))
                return error;
        }
    }
    if ((error = QELMailSetPartTransferEncodingHeader(context, part, "8bit")))
        return error;
    QELMailInvalidatePartCache(part);
    QELMailPartChangedInt(part, false, true);
    for (u32 j = 0; j < sections.size(); ++j) {
        if (made[j])
            std::swap(sections[j]->data.v, made[j]->v);
    }
    return 0;
}

QELError sSpoofDetectTextPlain(QELContext* context, QELMailPart* part, u8* scrubbed)
{
    for (u32 i = 0; i < part->leaf.sections.size(); ++i) {
        Buffer work;
        u32 length = 0;
        if (QELError error = sDecodedCopy(part, i, work, length))
            return error;
        if (length == 0 || QELMailDefuseForgedLines(work.get(), length) == 0)
            continue;
        QELMailNeutraliseAnnotationStyles(work.get(), length);
        if (QELError error = sReplaceSection(context, part, i, std::move(work), length))
            return error;
        *scrubbed = 1;
    }
    return 0;
}

struct SpoofDetectState {
    QELContext* context;
    u8 scrubbed;
};

QELError sSpoofDetectProc(QELMailPart* part, void* user)
{
    auto* state = static_cast<SpoofDetectState*>(user);
    u8 scrubbed = 0;
    const QELError error = QELMailSpoofDetectPart(state->context, part, &scrubbed);
    state->scrubbed |= scrubbed;
    return error;
}

} // namespace

QELError QELMailSpoofDetectPart(QELContext* context, QELMailPart* part, u8* scrubbed)
{
    u8 ignored = 0;
    u8* flag = scrubbed ? scrubbed : &ignored;
    *flag = 0;
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSpoofDetectPart");
    switch (QELMailGetPartContentType(part)) {
    case kQELMailContentPlain:
    case kQELMailContentHTML:
    case kQELMailContentRTF:
    case kQELMailContentEnriched:
        break;
    default:
        return 0;
    }
    const QELError error = Guard([&]() { return sSpoofDetectTextPlain(context, part, flag); });
    return error ? QELProxyLogResult(error, "QELMailSpoofDetectPart") : 0;
}

QELError QELMailSpoofDetectMessage(QELContext* context, QELMailMessage* message, QELKeyDBObj* key, u8* scrubbed)
{
    if (scrubbed)
        *scrubbed = 0;
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    if (top == nullptr)
        return 0;
    SpoofDetectState state{context, 0};
    const QELError error = QELMailVisitParts(top, kSpoofDetectFlags, sSpoofDetectProc, &state, kSpoofDetectDepth);
    if (scrubbed)
        *scrubbed = state.scrubbed;
    if (error)
        return QELProxyLogResult(error, "QELMailSpoofDetectMessage");
    if (key)
        (void)QELMailAddSpoofDetectHeader(context, message, key);
    return 0;
}
