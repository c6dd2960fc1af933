// Plain text and text/enriched bodies: each protected section gets its
// status line as a section before it and the list and signer details as a
// section after it.
#include "mail/annotation_text/annotate_leaf_part.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotate/part_annotation.h"
#include "mail/annotation_text/annotation_lines.h"
#include "mail/annotation_text/text_placement.h"
#include "mail/edit/charset_tree.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

#include <cstring>
#include <string>

using namespace qelmail;

namespace {

enum class State { Nothing, Annotation, Body };

bool sProtected(const QELMailAnnotation* a)
{
    return a && (a->encrypted || a->isSigned);
}

// Sections with an encrypted or signed result of their own; the inserted
// annotation sections have none, so the count holds for the whole run.
u32 sProtectedSections(const QELMailPart* part)
{
    u32 count = 0;
    for (const auto& section : part->leaf.sections)
        count += sProtected(section->annotation.get());
    return count;
}

QELError sAllWhite(QELMailPart* part, u32 index, bool& white)
{
    u8 result = 0;
    const QELError error = QELMailIsLeafPartSectionAllWhitespace(part, index, &result);
    white = result != 0;
    return error;
}

QELError sInsertText(QELContext* context, QELMailPart* part, u32 index, const std::string& text)
{
    QELMailLeafPartSection* section = nullptr;
    if (QELError error = QELMailInsertNewLeafPartSection(context, part, index, nullptr, "utf-8", &section))
        return error;
    QELMailBytes bytes;
    if (QELError error = AppendText(bytes, text)) {
        part->leaf.sections.erase(part->leaf.sections.begin() + index);
        return error;
    }
    std::swap(section->data.v, bytes.v);
    return 0;
}

QELError sPrepend(QELMailPart* part, u32 index, const char* text)
{
    QELMailInvalidatePartCache(part);
    QELMailPartChangedInt(part, false, true);
    return QELIOVecInsertData(part->leaf.sections[index]->data.get(), 0, text,
                              static_cast<u32>(std::strlen(text)), kQELIOVecReference);
}

struct TextPart {
    QELContext* context;
    QELMailPart* part;
    const QELMailAnnotationSummary* summary;
    u32 level;
    bool enriched;
    State state = State::Nothing;
    bool rewritten = false;
    u32 protectedSections = 0;

    // The part travels decoded from its first rewritten section on.
    QELError Rewriting()
    {
        if (rewritten)
            return 0;
        rewritten = true;
        return QELMailDecodeLeafSectionsInPlace(context, part);
    }

    // Section `i`; moves `i` past the sections inserted around it.
    QELError Annotate(u32& i)
    {
        auto& sections = part->leaf.sections;
        const QELMailAnnotation* result = QELMailSectionResultInt(part, *sections[i]);
        if (result && !sProtected(result)) {
            bool white = false;
            if (QELError error = sAllWhite(part, i, white))
                return error;
            const u32 others = protectedSections - (sProtected(sections[i]->annotation.get()) ? 1 : 0);
            if (white || others != 0)
                return 0;
        }
        u32 sectionLevel = level;
        if (result == nullptr && (level & kQELMailAnnotationModeMask) == 1 && sections.size() == 1) {
            bool white = false;
            if (QELError error = sAllWhite(part, i, white))
                return error;
            if (white)
                sectionLevel = (level & ~kQELMailAnnotationModeMask) | 2;
        }
        std::string head, foot;
        if (QELError error = QELMailMakeAnnotation(part, result, summary, kQELMailAnnoFull, sectionLevel, head, foot))
            return error;
        if (head.empty() && foot.empty())
            return 0;
        if (QELError error = Rewriting())
            return error;
        if (!head.empty()) {
            if (enriched)
                QELMailEscapeTextEnriched(head);
            if (state == State::Body)
                head.insert(0, enriched ? "\r\n\r\n" : "\r\n");
            if (QELError error = sInsertText(context, part, i, head))
                return error;
            ++i;
            state = State::Annotation;
        }
        if (sections[i]->data.Size()) {
            if (state == State::Annotation) {
                if (QELError error = sPrepend(part, i, "\r\n"))
                    return error;
            }
            state = State::Body;
        }
        if (!foot.empty()) {
            if (state == State::Body) {
                if (QELError error = QELMailEnsureGapAfterBody(part, i, enriched))
                    return error;
            }
            if (enriched)
                QELMailEscapeTextEnriched(foot);
            if (QELError error = sInsertText(context, part, i + 1, foot))
                return error;
            ++i;
            state = State::Annotation;
        }
        return 0;
    }

    QELError Run()
    {
        protectedSections = sProtectedSections(part);
        for (u32 i = 0; i < part->leaf.sections.size(); ++i) {
            if (QELError error = Annotate(i))
                return error;
        }
        // Rewritten sections travel decoded, so the header must say so; a
        // part that was not rewritten keeps its bytes under its encoding.
        const bool header = QELMailPeekHeader(part->headers.get(), "Content-Transfer-Encoding", 0, nullptr) != nullptr;
        if (rewritten || header) {
            if (QELError error = QELMailMarkLeafRewritten(context, part))
                return error;
        } else {
            QELMailInvalidatePartCache(part);
        }
        return QELMailConvertPartCharset(context, part, (level & kQELMailAnnotationUTF8) ? "UTF-8" : nullptr,
                                         nullptr);
    }
};

} // namespace

const QELMailAnnotation* QELMailSectionResultInt(QELMailPart* part, const QELMailLeafPartSection& section)
{
    return section.annotation ? section.annotation.get() : QELMailPeekInheritedPartAnnotation(part);
}

QELError QELMailAnnotateTextPlainPartInt(QELContext* context, QELMailPart* part,
                                         const QELMailAnnotationSummary* summary, u32 level, u8 enriched)
{
    if ((level & kQELMailAnnotationModeMask) == 0)
        return 0;
    TextPart run{context, part, summary, level, enriched != 0};
    return Guard([&]() { return run.Run(); });
}
