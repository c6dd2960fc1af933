// Doomed parts: steps that find a part to drop while walking mark it, and
// one sweep detaches and frees them all afterwards.
#include "mail/walk/part_visitor.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/edit/tree_edits.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/journal/mail_dumps.h"
#include "mail/tree/mail_journal.h"

#include <vector>

using namespace qelmail;

namespace {

constexpr i32 kSweepDepth = 40;
constexpr size_t kCollectionStep = 10;

QELError sCollectDoomed(QELMailPart* part, void* user)
{
    if (!part->doomed)
        return 0;
    auto& collected = *static_cast<std::vector<QELMailPart*>*>(user);
    // Room first: a detached part must never be left unrecorded.
    if (collected.size() == collected.capacity()) {
        const QELError error = Guard([&]() {
            collected.reserve(collected.size() + kCollectionStep);
            return QELError{0};
        });
        if (error)
            return error;
    }
    // Its children are still walked, so a doomed part inside it is collected
    // (and freed) on its own.
    QEL_MAIL_JOURNAL_HERE("sRemoveDoomedPartProc");
    QELDBG_QELMailMIMEPart(qelMailJournalHere_.Node(), part);
    QELMailRemovePart(part);
    collected.push_back(part);
    return 0;
}

} // namespace

QELError QELMailDoomPart(QELMailPart* part, u8 doomed)
{
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailDoomPart null part");
    part->doomed = doomed ? 1 : 0;
    return 0;
}

u32 QELMailIsPartDoomed(QELMailPart* part)
{
    return part ? part->doomed : 0;
}

QELError QELMailDeleteDoomedParts(QELMailPart* root)
{
    if (root == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailDeleteDoomedParts null root");
    std::vector<QELMailPart*> collected;
    const QELError error = QELMailVisitParts(root, 0, sCollectDoomed, &collected, kSweepDepth);
    for (auto it = collected.rbegin(); it != collected.rend(); ++it)
        QELMailFreePart(*it);
    return error;
}
