// The walk's entry for one part: the depth guard, the repairs of shapes
// other mail programs make of ours, the dispatch by kind and the
// un-dooming of a rewritten branch.
#include "mail/decrypt/decrypt_walk.h"
#include "mail/decrypt/decrypt_html_kinds.h"
#include "mail/decrypt/decrypt_leaf_kinds.h"
#include "mail/decrypt/tree_repairs.h"
#include "mail/decrypt/whole_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotate/part_annotation.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

#include <cstring>
#include <string_view>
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
        return sDecryptAndVerifyHTMLPart(context, part, changed);
    return sDecryptAndVerifyTextPart(context, part, changed);
}

bool sIsSMIMEType(QELMailPart* part)
{
    return QELMailIsPartOfType(part, "application", "pkcs7-mime") ||
           QELMailIsPartOfType(part, "application", "x-pkcs7-mime");
}

// The text after the last '.' of the file name, or none.
std::string_view sExtension(QELMailPart* part)
{
    const char* name = QELMailPeekPartFilenameUTF8(part);
    if (name == nullptr)
        return {};
    const std::string_view text(name);
    const size_t dot = text.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
}

bool sExtensionIs(std::string_view extension, const char* wanted)
{
    return extension.size() == strlen(wanted) && strncasecmp(extension.data(), wanted, extension.size()) == 0;
}

QELError sDispatchBinary(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    const std::string_view extension = sExtension(*part);
    if (sIsSMIMEType(*part) || sIsSMIMEFileName(QELMailPeekPartFilenameUTF8(*part)))
        return sDecryptAndVerifySMIMEPart(context, part, 0, changed);
    if (sExtensionIs(extension, "qel") || sExtensionIs(extension, "asc"))
        return sDecryptAndVerifyAttachmentPart(context, part, changed);
    if (sExtensionIs(extension, "sig"))
        return sVerifyDetachedSignatureFilePart(context, part, changed);
    return 0;
}

QELError sDispatch(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    if (sIsEncodedSpecialHTMLAttachment(*part))
        return sDecryptAndVerifyQELExchHTMPart(context, part, changed);
    if (QELMailIsPartLeaf(*part) && QELMailIsPartText(*part, nullptr, nullptr))
        return sDecryptAndVerifyTextLeaf(context, part, changed);
    if (QELMailIsPartMultipart(*part))
        return sDecryptAndVerifyMultipartPart(context, part, changed);
    if (QELMailIsPartRFC822Message(*part))
        return sDecryptAndVerifyEmbeddedMessagePart(context, part, changed);
    if (!QELMailIsPartBinary(*part))
        return 0;
    const QELError error = sDispatchBinary(context, part, changed);
    if (error == 0 && *part != nullptr)
        return sGiveLeafEmptyResult(*part);
    return error;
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
    QELError error = sNormalizeSpecialCases(context, *part);
    if (!error)
        error = sFixExchangePluginModifiedMultipartEncrypted(context, *part);
    if (error)
        return error;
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

