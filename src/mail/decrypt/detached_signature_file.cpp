// Detached signature files: "name.sig" verifies the part named "name"
// beside it in the message. The verified file keeps its own headers and
// place; the signature part goes.
#include "mail/decrypt/decrypt_leaf_kinds.h"

#include "QELerrors.h"
#include "mail/decrypt/decrypt_decodes.h"
#include "mail/decrypt/decrypt_replace.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_lookup.h"
#include "mail/walk/part_predicates.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* kLabel = "sVerifyDetachedSignatureFilePart";
constexpr size_t kSignatureExtensionLength = 4;  // ".sig"

// The leaf the signature names, searched from the top of its message.
QELMailPart* sSignedFilePart(QELMailPart* signature, const std::string& name)
{
    QELMailMessage* message = QELMailPeekPartMessage(signature);
    QELMailPart* top = message != nullptr ? QELMailPeekMessageTopPart(message) : nullptr;
    QELMailPart* found = top != nullptr ? QELMailFindPartByFileName(top, name.c_str()) : nullptr;
    return found != nullptr && found != signature && QELMailIsPartLeaf(found) ? found : nullptr;
}

} // namespace

QELError sVerifyDetachedSignatureFilePart(QELMailDecryptAndVerifyContext* context, QELMailPart** reference,
                                          u8* changed)
{
    QELMailPart* signature = *reference;
    const char* name = QELMailPeekPartFilenameUTF8(signature);
    if (name == nullptr)
        return sDeferPartError(context, kQELError_BadParameters, kLabel);
    const size_t length = strlen(name);
    if (length <= kSignatureExtensionLength)
        return 0;  // nothing left to name a file
    QELMailPart* signedFile = sSignedFilePart(signature, std::string(name, length - kSignatureExtensionLength));
    if (signedFile == nullptr)
        return 0;
    QELMailDecryptDataHolder data;
    const u8* bytes = nullptr;
    u32 byteCount = 0;
    QELError error = sInitializeQELMailDecryptData(context, 'L', data.get(), nullptr);
    if (!error)
        error = QELMailPeekPartData(signedFile, 1, &data->signedData, &data->signedDataLength);
    // An armored signature may arrive in any charset; a binary one carries
    // none and passes unchanged.
    if (!error)
        error = QELMailPeekPartData(signature, 3, &bytes, &byteCount);
    if (!error)
        error = byteCount == 0 ? kQELError_AttachmentUnchanged
                               : sVerifyDetachedSignatureData(context, bytes, byteCount, data.get());
    if (error || !data->secured)
        return sDeferPartError(context, error, kLabel);
    if ((error = sMergeOuterAnnoWithInner(signature, data.get())))
        return sDeferPartError(context, error, kLabel);
    // The file is rebuilt from its own part, so that its name, type and
    // saved headers come back, in its own place.
    QELMailPart* replacement = nullptr;
    if ((error = sReplaceMailMIMEPartDataWithDecryptData(context, signedFile, data.get(), &replacement)))
        return sDeferPartError(context, error, kLabel);
    if (replacement == signedFile)
        return 0;
    QELMailDeletePart(signedFile);
    QELMailDeletePart(signature);
    *reference = replacement;
    *changed = 1;
    return 0;
}
