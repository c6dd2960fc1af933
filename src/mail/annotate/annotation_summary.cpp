// The annotation summary: collecting the results of a message's parts,
// grouping equal ones and counting the imperfect ones.
#include "mail/annotate/annotation_summary.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotate/annotation_status.h"
#include "mail/annotate/part_annotation.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_visitor.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

constexpr i32 kSummaryDepth = 30;
constexpr u32 kEntryGrowth = 10;

// What two results must share to be equal, besides the signature time and
// the names that QELMailCompareAnnotations also looks at: a cheap first test
// that keeps the group look-up fast over many entries.
struct EntryKey {
    u64 fields = 0;
    QELTime creationTime = 0;
    u8 isSigned = 0;
};

EntryKey sKeyOf(const QELMailAnnotation& a)
{
    EntryKey key;
    key.isSigned = a.isSigned;
    key.creationTime = a.creationTime;
    u64 h = 1469598103934665603ull;
    auto mix = [&h](u64 value) { h = (h ^ value) * 1099511628211ull; };
    mix(a.encrypted);
    mix(a.securityFormat);
    mix(a.isSigned);
    if (a.isSigned) {
        for (u64 v : {u64{a.mismatchedKey}, u64{a.knownKey}, u64{a.algorithm}, u64{a.hashAlgorithm},
                      u64{a.checked}, u64{a.verified}, u64{a.keyRevoked}, u64{a.keyDisabled}, u64{a.keyExpired},
                      u64{a.keyMeetsValidityThreshold}, u64{a.keyValidity}, u64{a.expirationPeriod}})
            mix(v);
    }
    key.fields = h;
    return key;
}

bool sMayBeEqual(const EntryKey& a, const EntryKey& b)
{
    if (a.fields != b.fields)
        return false;
    if (!a.isSigned)
        return true;
    const u64 difference = a.creationTime > b.creationTime ? a.creationTime - b.creationTime
                                                           : b.creationTime - a.creationTime;
    return difference <= kQELMailSummaryTimeTolerance;
}

struct CollectAnnotationsContext {
    QELContext* context;
    QELMailAnnotationSummary* summary;
    std::vector<EntryKey> keys;  // one per entry
};

QELError sAddAnnotationToSummary(QELMailPart* part, const QELMailAnnotation* annotation,
                                 CollectAnnotationsContext* collect)
{
    if (annotation == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "sAddAnnotationToSummary");
    QELMailAnnotationPtr clone(QELMailCloneAnnotation(annotation));
    if (!clone)
        return QELProxyLogResult(kQELError_OutOfMemory, "sAddAnnotationToSummary clone");
    QELMailAnnotationSummary* summary = collect->summary;
    const u32 index = summary->count;
    if (index % kEntryGrowth == 0) {
        auto* grown = new (std::nothrow) QELMailAnnotationSummaryEntry[index + kEntryGrowth]();
        if (grown == nullptr)
            return QELProxyLogResult(kQELError_OutOfMemory, "sAddAnnotationToSummary entries");
        std::copy(summary->entries, summary->entries + index, grown);
        delete[] summary->entries;
        summary->entries = grown;
    }
    const EntryKey key = sKeyOf(*clone);
    const QELError error = qelmail::Guard([&]() -> QELError {
        collect->keys.push_back(key);
        return 0;
    });
    if (error)
        return QELProxyLogResult(error, "sAddAnnotationToSummary keys");
    // The group of the last equal entry, else a new one.
    u32 group = 0;
    for (u32 i = index; group == 0 && i-- > 0;) {
        if (sMayBeEqual(collect->keys[i], key) &&
            QELMailCompareAnnotations(summary->entries[i].annotation, clone.get(), kQELMailSummaryTimeTolerance))
            group = summary->entries[i].group;
    }
    if (group == 0)
        group = ++summary->groupCount;
    if (QELMailIsSignatureStatusImperfect(QELMailGetSignatureStatusFlags(clone.get())))
        ++summary->imperfectCount;
    summary->entries[index] = {clone.release(), part, group};
    summary->count = index + 1;
    return 0;
}

// A leaf section's own result counts unless it is neither encrypted nor
// signed and an ancestor multipart has one: the multipart's protection
// covers the section.
const QELMailAnnotation* sSectionResult(const QELMailAnnotation* own, const QELMailAnnotation* inherited)
{
    if (own == nullptr)
        return inherited;
    if (!own->encrypted && !own->isSigned && inherited != nullptr)
        return inherited;
    return own;
}

QELError sCollectAnnotationsProc(QELMailPart* part, void* user)
{
    auto* collect = static_cast<CollectAnnotationsContext*>(user);
    QELError error = 0;
    if (part->kind == kQELMailPartLeaf) {
        const QELMailAnnotation* inherited = QELMailPeekInheritedPartAnnotation(part);
        for (const auto& section : part->leaf.sections) {
            if (const QELMailAnnotation* result = sSectionResult(section->annotation.get(), inherited))
                error = sAddAnnotationToSummary(part, result, collect);
            if (error)
                return error;
        }
    } else if (part->kind == kQELMailPartEmbedded) {
        const QELMailAnnotation* result = part->embedded.annotation ? part->embedded.annotation.get()
                                                                    : QELMailPeekInheritedPartAnnotation(part);
        if (result)
            error = sAddAnnotationToSummary(part, result, collect);
    }
    return error;
}

} // namespace

QELError QELMailSummarizeAnnotations(QELContext* context, QELMailMessage* message, QELMailAnnotationSummary** summary)
{
    if (summary != nullptr)
        *summary = nullptr;
    if (message == nullptr || summary == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSummarizeAnnotations");
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    if (top == nullptr)
        return 0;
    auto* made = new (std::nothrow) QELMailAnnotationSummary{};
    if (made == nullptr)
        return QELProxyLogResult(kQELError_OutOfMemory, "QELMailSummarizeAnnotations");
    CollectAnnotationsContext collect{context, made, {}};
    const QELError error = QELMailIterateParts(top, sCollectAnnotationsProc, &collect, kSummaryDepth);
    if (error) {
        QELMailFreeAnnotationSummary(made);
        return QELProxyLogResult(error, "QELMailSummarizeAnnotations collect");
    }
    *summary = made;
    return 0;
}

void QELMailClearAnnotationSummaryParts(QELMailAnnotationSummary* summary)
{
    if (summary == nullptr)
        return;
    for (u32 i = 0; i < summary->count; ++i)
        summary->entries[i].part = nullptr;
}

void QELMailFreeAnnotationSummary(QELMailAnnotationSummary* summary)
{
    if (summary == nullptr)
        return;
    for (u32 i = 0; i < summary->count; ++i)
        QELMailFreeAnnotation(summary->entries[i].annotation);
    delete[] summary->entries;
    delete summary;
}
