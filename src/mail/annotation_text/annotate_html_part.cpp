// HTML bodies: each protected section's body content goes into a bordered
// block between the status block above and the list block below, blue when
// all is well and red when a problem concerns this body.
#include "mail/annotation_text/annotate_leaf_part.h"

#include "QELerrors.h"
#include "mail/annotate/annotation_status.h"
#include "mail/annotation_text/annotation_lines.h"
#include "mail/annotation_text/text_placement.h"
#include "mail/edit/charset_tree.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

#include <string>
#include <vector>

using namespace qelmail;

namespace {

// Red when an imperfect entry concerns this body: it is this part, has no
// part, is an attachment, or has this part's subtype.
bool sIsHTMLAnnotationBad(QELMailPart* part, const QELMailAnnotationSummary* summary)
{
    if (summary && summary->imperfectCount == 0)
        return false;
    if (part == nullptr || part->type.empty() || part->subtype.empty() || summary == nullptr)
        return true;
    for (u32 i = 0; i < summary->count; ++i) {
        const QELMailAnnotationSummaryEntry& entry = summary->entries[i];
        if (!QELMailIsSignatureStatusImperfect(QELMailGetSignatureStatusFlags(entry.annotation)))
            continue;
        if (entry.part == nullptr || entry.part == part || entry.part->attachment ||
            !QELMailIsPartText(part, nullptr, nullptr) || CaseEqual(entry.part->subtype, part->subtype))
            return true;
    }
    return false;
}

struct Blocks {
    bool handled = false;
    std::string head;
    std::string foot;
};

QELError sRun(QELContext* context, QELMailPart* part, const QELMailAnnotationSummary* summary, u32 level)
{
    const bool utf8 = (level & kQELMailAnnotationUTF8) != 0;
    const char* charset = nullptr;
    QELMailIsPartText(part, nullptr, &charset);
    std::string partCharset = charset ? charset : "";
    bool converted = false;
    if (utf8) {
        // Labelled UTF-8 only once the bytes are: convert first.
        if (QELError error = QELMailDecodeLeafSectionsInPlace(context, part))
            return error;
        converted = QELMailConvertPartCharset(context, part, "UTF-8", nullptr) == 0;
        if (converted)
            partCharset = "utf-8";
    }
    const char* blockCharset = partCharset.empty() ? nullptr : partCharset.c_str();
    auto& sections = part->leaf.sections;
    std::vector<Blocks> blocks(sections.size());
    bool annotating = (level & kQELMailAnnotationModeMask) != 0;
    bool bad = false, badKnown = false;
    for (u32 i = 0; i < sections.size() && annotating; ++i) {
        const QELMailAnnotation* result = QELMailSectionResultInt(part, *sections[i]);
        std::string head, foot;
        if (QELError error = QELMailMakeAnnotation(part, result, summary, kQELMailAnnoFull, level, head, foot))
            return error;
        if (head.empty() && foot.empty()) {
            annotating = false;
            break;
        }
        if (!badKnown) {
            bad = sIsHTMLAnnotationBad(part, summary);
            badKnown = true;
        }
        std::string headHTML, footHTML;
        if (QELError error = QELMailHTMLifyText(head, 1, blockCharset, headHTML))
            return error;
        if (QELError error = QELMailHTMLifyText(foot, 1, blockCharset, footHTML))
            return error;
        blocks[i] = {true, QELMailHTMLHeadBlock(headHTML, bad), QELMailHTMLFootBlock(footHTML, bad)};
    }
    bool changed = false;
    for (u32 i = 0; i < sections.size(); ++i) {
        if (!blocks[i].handled && !utf8)
            continue;
        if (!changed) {
            // The rewritten sections are decoded bytes: so must the others be.
            if (QELError error = QELMailMarkLeafRewritten(context, part))
                return error;
            changed = true;
        }
        if (QELError error = QELMailApplyHeaderFooterToHTMLSection(part, bad, i, blocks[i].head, blocks[i].foot, 1,
                                                                  blockCharset))
            return error;
        sections[i]->annotation.reset();
    }
    if (utf8 && converted)
        return QELMailSetPartCharsetHeader(context, part, "UTF-8");
    return 0;
}

} // namespace

QELError QELMailAnnotateHTMLPartInt(QELContext* context, QELMailPart* part, const QELMailAnnotationSummary* summary,
                                    u32 level)
{
    return Guard([&]() { return sRun(context, part, summary, level); });
}
