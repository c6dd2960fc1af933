// The walk's entry for one part: the depth guard, the dispatch by kind and
// the un-dooming of a rewritten branch. Part kinds without a step of their
// own here (HTML bodies) are left as received.
#include "mail/decrypt/decrypt_walk.h"
#include "mail/decrypt/decrypt_leaf_kinds.h"
#include "mail/decrypt/whole_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

#include <cstring>
#include <strings.h>

namespace {

// Counts the walk's levels while a part is walked.
class WalkLevel {
public:
    explicit WalkLevel(QELMailDecryptAndVerifyContext* context) : fContext(context) { ++fContext->walkDepth; }
    ~WalkLevel() { --fContext->walkDepth; }
    WalkLevel(const WalkLevel&) = delete;
    WalkLevel& operator=(const WalkLevel&) = delete;

private:
    QELMailDecryptAndVerifyContext* fContext;
};

QELError sDecryptAndVerifyTextLeaf(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    if (QELMailGetPartIsAttachmentFlag(*part))
        return sDecryptAndVerifyAttachmentPart(context, part, changed);
    if (QELMailIsPartTextHTML(*part, nullptr))
        return 0;
    return sDecryptAndVerifyTextPart(context, part, changed);
}

bool sIsSMIMELeaf(QELMailPart* part)
{
    return QELMailIsPartOfType(part, "application", "pkcs7-mime") ||
           QELMailIsPartOfType(part, "application", "x-pkcs7-mime") ||
           sIsSMIMEFileName(QELMailPeekPartFilenameUTF8(part));
}

// Binary files by the extension after the last '.'.
QELError sDecryptAndVerifyBinaryFile(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    const char* name = QELMailPeekPartFilenameUTF8(*part);
    const char* dot = name != nullptr ? strrchr(name, '.') : nullptr;
    if (dot == nullptr)
        return 0;
    if (strcasecmp(dot + 1, "qel") == 0 || strcasecmp(dot + 1, "asc") == 0)
        return sDecryptAndVerifyAttachmentPart(context, part, changed);
    if (strcasecmp(dot + 1, "sig") == 0)
        return sVerifyDetachedSignatureFilePart(context, part, changed);
    return 0;
}

QELError sDispatch(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    if (QELMailIsPartLeaf(*part) && QELMailIsPartText(*part, nullptr, nullptr))
        return sDecryptAndVerifyTextLeaf(context, part, changed);
    if (QELMailIsPartMultipart(*part))
        return sDecryptAndVerifyMultipartPart(context, part, changed);
    if (QELMailIsPartRFC822Message(*part))
        return sDecryptAndVerifyEmbeddedMessagePart(context, part, changed);
    if (QELMailIsPartBinary(*part) && sIsSMIMELeaf(*part))
        return sDecryptAndVerifySMIMEPart(context, part, 0, changed);
    if (QELMailIsPartBinary(*part))
        return sDecryptAndVerifyBinaryFile(context, part, changed);
    return 0;
}

} // namespace

QELError sDeferPartError(QELMailDecryptAndVerifyContext* context, QELError error, const char* label)
{
    if (error == 0)
        return 0;
    if (error == kQELError_OutOfMemory)
        return QELProxyLogResult(error, label);
    QELProxyLogResult(error, label);
    if (context->result->deferredError == 0)
        context->result->deferredError = error;
    return 0;
}

QELError sDecryptAndVerifyPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    if (context == nullptr || part == nullptr || changed == nullptr)
        return kQELError_BadParameters;
    *changed = 0;
    if (*part == nullptr)
        return 0;
    if (context->walkDepth >= kQELMailDecryptMaxWalkDepth)
        return sDeferPartError(context, kQELError_NestingLimit, "sDecryptAndVerifyPart depth");
    QELError error = 0;
    {
        WalkLevel level(context);
        error = sDispatch(context, part, changed);
    }
    // A rewritten branch must survive the sweep of doomed parts.
    if (*changed && *part != nullptr) {
        for (QELMailPart* p = *part; p != nullptr; p = QELMailPeekPartParent(p))
            QELMailDoomPart(p, 0);
    }
    return error;
}
