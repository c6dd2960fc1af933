// Scrubbing forged annotation lines out of a message's text parts: each
// section is worked on in a copy of its transfer-decoded bytes, and a part
// in which something was defused travels decoded as "8bit".
#include "mail/annotate/spoof_defence.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"
#include "mail/annotate/spoof_scrub_html.h"
#include "mail/annotate/spoof_scrub_text.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

using namespace qelmail;

namespace {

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

// Look-alikes in what the HTML shows; `work` becomes the rewritten copy
// when there were any.
QELError sDefuseRendered(Buffer& work, u32& length, u32& count)
{
    std::string out;
    count = QELMailDefuseRenderedLookAlikes(std::span<const u8>(work.get(), length), out);
    if (count == 0)
        return 0;
    auto* copy = static_cast<u8*>(std::malloc(out.empty() ? 1 : out.size()));
    if (copy == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(copy, out.data(), out.size());
    work.reset(copy);
    length = static_cast<u32>(out.size());
    return 0;
}

// The forged lines of one section defused in `work`. An HTML section is
// looked at as shown, then byte by byte as any text (lines in attributes,
// comments or scripts); defusing those can turn markup into shown text, so
// what is shown is looked at once more.
QELError sDefuse(bool html, Buffer& work, u32& length, u32& count)
{
    count = 0;
    if (!html) {
        count = QELMailDefuseForgedLines(work.get(), length);
        return 0;
    }
    u32 shown = 0;
    if (QELError error = sDefuseRendered(work, length, shown))
        return error;
    count = shown + QELMailDefuseForgedLines(work.get(), length);
    if (count == shown)
        return 0;
    QELError error = sDefuseRendered(work, length, shown);
    count += shown;
    return error;
}

QELError sSpoofDetectTextPlain(QELContext* context, QELMailPart* part, u8* scrubbed)
{
    const bool html = QELMailGetPartContentType(part) == kQELMailContentHTML;
    for (u32 i = 0; i < part->leaf.sections.size(); ++i) {
        const u8* view = nullptr;
        u32 viewLength = 0;
        if (!html && QELMailViewTransferDecodedSection(part, i, &view, &viewLength) &&
            QELMailCountForgedLines(view, viewLength) == 0)
            continue;
        Buffer work;
        u32 length = 0;
        u32 count = 0;
        if (QELError error = sDecodedCopy(part, i, work, length))
            return error;
        if (length == 0)
            continue;
        if (QELError error = sDefuse(html, work, length, count))
            return error;
        if (count == 0)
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

// Text leaves that are not attachments, through multiparts and into
// embedded messages (clients show those inline, attached or not), as deep
// as a tree may nest.
QELError sScrubTree(QELMailPart* part, SpoofDetectState& state, u32 level)
{
    if (part == nullptr)
        return 0;
    if (level > kQELMailNestingLimit)
        return kQELError_NestingLimit;
    switch (part->kind) {
    case kQELMailPartMultipart:
        for (const auto& section : part->multipart.children) {
            if (QELError error = sScrubTree(section->child.get(), state, level + 1))
                return error;
        }
        return 0;
    case kQELMailPartEmbedded:
        return sScrubTree(QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(part)), state, level + 1);
    default:
        break;
    }
    if (part->attachment)
        return 0;
    u8 scrubbed = 0;
    const QELError error = QELMailSpoofDetectPart(state.context, part, &scrubbed);
    state.scrubbed |= scrubbed;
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
    const QELError error = sScrubTree(top, state, 0);
    if (scrubbed)
        *scrubbed = state.scrubbed;
    if (error)
        return QELProxyLogResult(error, "QELMailSpoofDetectMessage");
    if (key)
        (void)QELMailAddSpoofDetectHeader(context, message, key);
    return 0;
}
