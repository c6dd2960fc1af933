// The partitioned format's entry point: which routine secures a part, and
// the walk over multiparts.
#include "mail/encrypt/part_encoders.h"
#include "mail/encrypt/partitioned_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"
#include "mail/edit/tree_edits.h"
#include "mail/tnef/tnef_extract.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

#include <vector>

namespace qelpartitioned {

namespace {

constexpr const char* kMultipartLabel = "sEncryptAndSignMultipartPartitioned";
constexpr const char* kTNEFLabel = "sEncryptAndSignTNEFPartPartitioned";

bool sIsTNEF(QELMailPart* part)
{
    return StrCaseEqual(QELMailPeekPartFilenameUTF8(part), "winmail.dat") &&
           QELMailIsPartOfType(part, "application", "ms-tnef");
}

// The resource fork goes; the data fork is secured in the multipart's place.
QELError sSecureAppleDouble(const Run& run, u8* changed, QELMailPart** part)
{
    QELMailPart* multipart = *part;
    QELMailPart* data = QELMailPeekPartMultipartSubPart(multipart, 1);
    QELMailRemovePart(data);
    if (QELError error = QELMailReplacePartWithPart(multipart, data, nullptr)) {
        (void)QELMailInsertChildPart(multipart, 1, data, 0);
        return error;
    }
    QELMailFreePart(multipart);
    *part = data;
    const QELError error = SecurePart(run, changed, part);
    *changed = 1;
    return error;
}

QELError sSecureAlternative(const Run& run, u8* changed, QELMailPart** part)
{
    QELMailPart* multipart = *part;
    for (u32 i = 0; i < QELMailGetPartMultipartCount(multipart); ++i) {
        QELMailPart* child = QELMailPeekPartMultipartSubPart(multipart, i);
        u8 own = 0;
        QELError error = SecurePart(run, &own, &child);
        if (own)
            *changed = 1;
        if (error)
            return error;
    }
    if (QELMailGetPartMultipartCount(multipart) == 1) {
        QELMailReplaceMultipartWithOnlyChild(part, 0);
        *changed = 1;
    }
    return 0;
}

// The children present when the walk starts, each once: a child may be
// replaced by several parts spliced in its place (winmail.dat), and those
// are secured by the routine that made them.
QELError sSecureEachChild(const Run& run, u8* changed, QELMailPart* multipart)
{
    return qelmail::Guard([&]() -> QELError {
        std::vector<QELMailPart*> children;
        const u32 count = QELMailGetPartMultipartCount(multipart);
        children.reserve(count);
        for (u32 i = 0; i < count; ++i)
            children.push_back(QELMailPeekPartMultipartSubPart(multipart, i));
        for (QELMailPart* child : children) {
            u8 own = 0;
            QELError error = SecurePart(run, &own, &child);
            if (own)
                *changed = 1;
            if (error)
                return error;
        }
        return 0;
    });
}

} // namespace

QELError SecureMultipart(const Run& run, u8* changed, QELMailPart** part)
{
    QEL_MAIL_JOURNAL_HERE(kMultipartLabel);
    QELMailPart* multipart = *part;
    QELError error = 0;
    if (StrCaseEqual(QELMailPeekPartSubtype(multipart), "appledouble") &&
        QELMailGetPartMultipartCount(multipart) == 2)
        error = sSecureAppleDouble(run, changed, part);
    else if (QELMailIsPartMultipartAlternative(multipart))
        error = sSecureAlternative(run, changed, part);
    else
        error = sSecureEachChild(run, changed, multipart);
    return error ? QELProxyLogResult(error, kMultipartLabel) : 0;
}

QELError SecureTNEF(const Run& run, u8* changed, QELMailPart** part)
{
    if (QELMailTestTNEFPartPartitioned) {
        u8 handled = 0;
        const QELError error = QELMailTestTNEFPartPartitioned(&run, changed, part, &handled);
        if (handled)
            return error;
    }
    QEL_MAIL_JOURNAL_HERE(kTNEFLabel);
    QELMailPart* extracted = nullptr;
    QELError error = QELMailExtractTNEFPart(run.context, *part, &extracted);
    if (error)
        return QELProxyLogResult(error, kTNEFLabel);
    // Not TNEF after all: secured like any other attachment rather than
    // sent in the clear.
    if (extracted == nullptr)
        return SecureBinary(run, nullptr, changed, part, nullptr);
    if (QELMailGetPartMultipartCount(extracted) > 0) {
        u8 own = 0;
        if ((error = SecureMultipart(run, &own, &extracted)) != 0) {
            QELMailFreePart(extracted);
            return QELProxyLogResult(error, kTNEFLabel);
        }
    }
    if ((error = QELMailPlaceTNEFExtraction(part, extracted, changed)) != 0)
        return QELProxyLogResult(error, kTNEFLabel);
    return 0;
}

QELError SecurePart(const Run& run, u8* changed, QELMailPart** part)
{
    *changed = 0;
    QELMailPart* current = *part;
    if (QELMailIsPartMultipart(current))
        return SecureMultipart(run, changed, part);
    const char* subtype = nullptr;
    if (QELMailIsPartText(current, &subtype, nullptr) && !QELMailIsPartAttachment(current)) {
        if (StrCaseEqual(subtype, "plain") || StrCaseEqual(subtype, "enriched"))
            return SecureTextBody(run, changed, current);
        if (StrCaseEqual(subtype, "html"))
            return SecureHTMLBody(run, changed, part);
    }
    if (sIsTNEF(current))
        return SecureTNEF(run, changed, part);
    return SecureBinary(run, nullptr, changed, part, nullptr);
}

} // namespace qelpartitioned

QELError QELMailEncryptAndSignPartPartitioned(QELContext* context, QELKeySet* keySet, QELKeyDBObj* signingKey,
                                              QELOptionList* options, QELOptionList* signingOptions,
                                              u32* attachmentCount, u32* messageCount, u32* htmlCount,
                                              u8* changed, QELMailPart** part)
{
    if (changed)
        *changed = 0;
    if (context == nullptr || (keySet == nullptr && signingKey == nullptr) || attachmentCount == nullptr ||
        messageCount == nullptr || htmlCount == nullptr || changed == nullptr || part == nullptr ||
        *part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailEncryptAndSignPartPartitioned");
    const qelpartitioned::Run run{context, keySet, signingKey, options, signingOptions,
                                  attachmentCount, messageCount, htmlCount};
    return qelpartitioned::SecurePart(run, changed, part);
}
