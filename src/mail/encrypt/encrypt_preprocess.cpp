// Pre-processing of outgoing content; see encrypt_preprocess.h.
#include "mail/encrypt/encrypt_preprocess.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "mail/edit/tree_edits.h"
#include "mail/secure/secured_parts.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_visitor.h"

#include <vector>

namespace {

constexpr i32 kLeafDepth = 100;

struct PreProcess {
    u8 acceptSigned = 0;
    bool deleted = false;

    QELError Part(QELMailPart* part, bool& secured);
    QELError Multipart(QELMailPart* part, bool& secured);
    QELError Alternative(QELMailPart* part, bool& secured);
    QELError Children(QELMailPart* part, bool& secured);
};

QELError sQELEMLLeaf(QELMailPart* leaf, void* user)
{
    u8 hit = 0;
    QELError error = QELMailIsPartQELEMLSecured(leaf, &hit);
    if (!error && hit)
        *static_cast<bool*>(user) = true;
    return error;
}

bool sIsTNEFCompanion(const QELMailPart* part)
{
    const char* name = QELMailPeekPartFilenameUTF8(part);
    return name && qelmail::CaseEqual(name, "winmail.dat") && qelmail::CaseEqual(part->type, "application") &&
           qelmail::CaseEqual(part->subtype, "ms-tnef");
}

QELError PreProcess::Part(QELMailPart* part, bool& secured)
{
    secured = false;
    u8 flag = 0;
    QELError error = 0;
    switch (QELMailGetPartKind(part)) {
    case kQELMailPartLeaf: error = QELMailIsPartSecured(part, acceptSigned, 0, &flag); break;
    case kQELMailPartEmbedded:
        error = QELMailIsPartSecured(QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(part)),
                                     acceptSigned, 0, &flag);
        break;
    case kQELMailPartMultipart: return Multipart(part, secured);
    default: return QELProxyLogResult(kQELError_BadParameters, "sEncryptPreProcessPart kind");
    }
    secured = flag != 0;
    return error;
}

QELError PreProcess::Multipart(QELMailPart* part, bool& secured)
{
    u8 flag = 0;
    QELError error = QELMailMultipartIsSMIMEOrQELMIMESecured(part, acceptSigned, &flag);
    if (error || flag) {
        secured = flag != 0;
        return error;
    }
    error = QELMailVisitParts(part, kQELMailVisitSkipMultiparts | kQELMailVisitSkipEmbedded, sQELEMLLeaf, &secured,
                              kLeafDepth);
    if (error || secured)
        return error;
    if (qelmail::CaseEqual(QELMailPeekPartSubtype(part), "alternative"))
        return Alternative(part, secured);
    if (QELMailGetPartMultipartCount(part) == 2) {
        if ((error = Part(QELMailPeekPartMultipartSubPart(part, 0), secured)) != 0 || !secured)
            return error;
        QELMailPart* second = QELMailPeekPartMultipartSubPart(part, 1);
        return sIsTNEFCompanion(second) ? 0 : Part(second, secured);
    }
    return Children(part, secured);
}

// When any member is secured the unsecured ones go, before it and after
// it, so that no plain alternative of secured content leaves beside it;
// they go together once all were pre-processed.
QELError PreProcess::Alternative(QELMailPart* part, bool& secured)
{
    const u32 count = QELMailGetPartMultipartCount(part);
    std::vector<bool> unsecured(count, false);
    for (u32 i = 0; i < count; ++i) {
        bool childSecured = false;
        if (QELError error = Part(QELMailPeekPartMultipartSubPart(part, i), childSecured))
            return error;
        unsecured[i] = !childSecured;
        secured = secured || childSecured;
    }
    if (!secured)
        return 0;
    for (u32 i = 0; i < count && !deleted; ++i)
        deleted = unsecured[i];
    QELMailDeleteChildParts(part, unsecured);
    QELMailReplaceMultipartWithOnlyChild(&part, 0);
    return 0;
}

// Every child must be secured; none at all counts as secured.
QELError PreProcess::Children(QELMailPart* part, bool& secured)
{
    secured = true;
    for (u32 i = 0; secured && i < QELMailGetPartMultipartCount(part); ++i) {
        if (QELError error = Part(QELMailPeekPartMultipartSubPart(part, i), secured))
            return error;
    }
    return 0;
}

} // namespace

QELError sEncryptPreProcessPart(QELMailPart* part, u8 acceptSigned, u8* secured, u8* deleted)
{
    QEL_MAIL_JOURNAL_HERE("sEncryptPreProcessPart");
    PreProcess run;
    run.acceptSigned = acceptSigned;
    bool flag = false;
    const QELError error = run.Part(part, flag);
    if (secured)
        *secured = flag;
    if (deleted)
        *deleted = run.deleted;
    QELDBG_SetBoolean(qelMailJournalHere_.Node(), "secure", flag);
    return error ? QELProxyLogResult(error, "sEncryptPreProcessPart") : 0;
}
