// Annotating a whole message: summarise the results, give empty bodies (or
// a message without text body, an inserted one) something to carry the
// lines, annotate every leaf, then clear every result.
#include "mail/annotation_text/annotate_message.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "mail/annotate/annotation_results.h"
#include "mail/annotate/annotation_summary.h"
#include "mail/annotate/part_annotation.h"
#include "mail/annotation_text/annotate_leaf_part.h"
#include "mail/annotation_text/text_placement.h"
#include "mail/edit/tree_edits.h"
#include "mail/journal/mail_dumps.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"
#include "mail/walk/part_visitor.h"

using namespace qelmail;

namespace {

constexpr i32 kWalkDepth = 30;
constexpr char kInsertedPart[] = "Content-Type: text/plain\r\n\r\n\r\n";

struct SummaryDeleter {
    void operator()(QELMailAnnotationSummary* summary) const { QELMailFreeAnnotationSummary(summary); }
};

// Leaves below a multipart/signed are what its signature covers: they are
// no bodies for this step.
bool sIsBodyCandidate(const QELMailPart* part)
{
    return part->kind == kQELMailPartLeaf && !part->attachment && !QELMailIsPartBelowMultipartSigned(part);
}

struct Bodies {
    QELMailPart* emptyPlain = nullptr;
    QELMailPart* emptyHTML = nullptr;
    bool any = false;  // a non-empty plain, HTML or enriched body
};

QELError sFindBodyProc(QELMailPart* part, void* user)
{
    auto* bodies = static_cast<Bodies*>(user);
    if (!sIsBodyCandidate(part))
        return 0;
    const u32 type = QELMailGetPartContentType(part);
    const bool empty = QELMailIsPartEmpty(part) != 0;
    if (empty && type == kQELMailContentPlain && bodies->emptyPlain == nullptr)
        bodies->emptyPlain = part;
    else if (empty && type == kQELMailContentHTML && bodies->emptyHTML == nullptr)
        bodies->emptyHTML = part;
    else if (!empty && (type == kQELMailContentPlain || type == kQELMailContentHTML ||
                        type == kQELMailContentEnriched))
        bodies->any = true;
    return 0;
}

// An empty body gets a line break to hang the lines on, and the first
// entry's result unless it inherits one.
QELError sFillEmptyBody(QELContext* context, QELMailPart* part, const QELMailAnnotationSummary* summary)
{
    if (part == nullptr)
        return 0;
    const QELMailAnnotation* result = nullptr;
    if (QELMailPeekInheritedPartAnnotation(part) == nullptr && summary && summary->count)
        result = summary->entries[0].annotation;
    static constexpr char kLineBreak[] = "\r\n";
    return QELMailSetLeafPartDataCopy(context, part, reinterpret_cast<u8*>(const_cast<char*>(kLineBreak)), 2,
                                      kQELIOVecReference, nullptr, result, 1);
}

struct Inserted {
    QELMailPart* part = nullptr;
    QELMailPart* wrapper = nullptr;  // made to hold it
    QELMailPart* oldTop = nullptr;
};

QELError sInsertTextPart(QELContext* context, QELMailMessage* message, Inserted& inserted)
{
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    if (top->kind == kQELMailPartMultipart && !QELMailIsPartMultipartMixed(top))
        return 0;
    QELMailPart* part = nullptr;
    if (QELError error = QELMailNewPartFromData(context, reinterpret_cast<const u8*>(kInsertedPart),
                                                sizeof kInsertedPart - 1, nullptr, 0, &part))
        return error;
    std::unique_ptr<QELMailPart, void (*)(QELMailPart*)> made(part, QELMailDeletePart);
    QELMailPart* target = top;
    if (!QELMailIsPartMultipartMixed(top)) {
        QELMailPart* wrapper = nullptr;
        if (QELError error = QELMailNewMultipart(context, "mixed", nullptr, &wrapper))
            return error;
        std::unique_ptr<QELMailPart, void (*)(QELMailPart*)> madeWrapper(wrapper, QELMailDeletePart);
        if (QELError error = QELMailReplacePartWithPart(top, wrapper, nullptr))
            return error;
        (void)madeWrapper.release();
        if (QELError error = QELMailInsertChildPart(wrapper, 0, top, 0)) {
            // Put the old top part back rather than lose it.
            (void)QELMailReplacePartWithPart(wrapper, top, nullptr);
            QELMailDeletePart(wrapper);
            return error;
        }
        inserted.wrapper = wrapper;
        inserted.oldTop = top;
        target = wrapper;
    }
    if (QELError error = QELMailInsertChildPart(target, 0, part, 0))
        return error;
    QELMailInvalidatePartCache(target);
    inserted.part = made.release();
    return 0;
}

// The inserted part goes again when nothing was written into it.
QELError sRemoveUnused(Inserted& inserted)
{
    if (inserted.part == nullptr)
        return 0;
    u8 white = 0;
    if (QELError error = QELMailIsPartAllWhitespace(inserted.part, &white))
        return error;
    if (!white)
        return 0;
    QELMailDeletePart(inserted.part);
    if (inserted.wrapper) {
        if (QELError error = QELMailReplacePartWithPart(inserted.wrapper, inserted.oldTop, nullptr))
            return error;
        QELMailDeletePart(inserted.wrapper);
    }
    return 0;
}

struct Injecting {
    QELContext* context;
    const QELMailAnnotationSummary* summary;
    u32 level;
};

QELError sInjectTextAnnotationProc(QELMailPart* part, void* user)
{
    const auto* state = static_cast<const Injecting*>(user);
    if (!sIsBodyCandidate(part))
        return 0;
    return QELMailAnnotateLeafPart(state->context, part, state->summary, state->level);
}

void sJournalSummary(const QELMailAnnotationSummary* summary)
{
    if (QELDBG_Procs() == nullptr || summary == nullptr)
        return;
    const u64 node = QELDBG_NewNode("anno-summary", QELDBG_GetJournal());
    QELDBG_SetInteger(node, "total", static_cast<i32>(summary->count));
    QELDBG_SetInteger(node, "groups", static_cast<i32>(summary->groupCount));
    QELDBG_SetInteger(node, "num-imperfect", static_cast<i32>(summary->imperfectCount));
    for (u32 i = 0; i < summary->count; ++i) {
        const u64 entry = QELDBG_QELMailAnnotationData(node, summary->entries[i].annotation);
        QELDBG_SetInteger(entry, "group", static_cast<i32>(summary->entries[i].group));
    }
}

QELError sAnnotate(QELContext* context, QELMailMessage* message, u32 level, const QELMailAnnotationSummary* summary)
{
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    Bodies bodies;
    if (QELError error = QELMailIterateParts(top, sFindBodyProc, &bodies, kWalkDepth))
        return error;
    if (QELError error = sFillEmptyBody(context, bodies.emptyPlain, summary))
        return error;
    if (QELError error = sFillEmptyBody(context, bodies.emptyHTML, summary))
        return error;
    Inserted inserted;
    if (!bodies.emptyPlain && !bodies.emptyHTML && !bodies.any) {
        if (QELError error = sInsertTextPart(context, message, inserted))
            return error;
    }
    Injecting state{context, summary, level};
    if (QELError error =
            QELMailIterateParts(QELMailPeekMessageTopPart(message), sInjectTextAnnotationProc, &state, kWalkDepth))
        return error;
    return sRemoveUnused(inserted);
}

} // namespace

QELError QELMailAnnotateLeafPart(QELContext* context, QELMailPart* part, const QELMailAnnotationSummary* summary,
                                 u32 level)
{
    if (part == nullptr || part->attachment || part->kind != kQELMailPartLeaf)
        return 0;
    switch (QELMailGetPartContentType(part)) {
    case kQELMailContentPlain:
        return QELMailAnnotateTextPlainPartInt(context, part, summary, level, 0);
    case kQELMailContentEnriched:
        return QELMailAnnotateTextPlainPartInt(context, part, summary, level, 1);
    case kQELMailContentHTML:
        return QELMailAnnotateHTMLPartInt(context, part, summary, level);
    case kQELMailContentRTF:
        return QELMailAnnotateRTFPartInt(context, part, summary, level);
    default:
        return 0;
    }
}

QELError QELMailAnnotateMessage(QELContext* context, QELMailMessage* message, u32 level)
{
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAnnotateMessage");
    if (QELMailIsMessageUUEncoded(message))
        return 0;
    QEL_MAIL_JOURNAL_HERE("QELMailAnnotateMessage");
    QELMailAnnotationSummary* made = nullptr;
    QELError error = QELMailSummarizeAnnotations(context, message, &made);
    const std::unique_ptr<QELMailAnnotationSummary, SummaryDeleter> summary(made);
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    if (!error && top) {
        sJournalSummary(summary.get());
        error = Guard([&]() { return sAnnotate(context, message, level, summary.get()); });
    }
    // Results never outlive this step, whatever happened.
    (void)QELMailIterateParts(QELMailPeekMessageTopPart(message), QELMailClearAnnotationProc, nullptr, kWalkDepth);
    return error ? QELProxyLogResult(error, "QELMailAnnotateMessage") : 0;
}
