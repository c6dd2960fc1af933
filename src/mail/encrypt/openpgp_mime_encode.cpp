// OpenPGP/MIME (RFC 3156): one encode of the part's serialised form, put
// into multipart/signed or multipart/encrypted in the part's place.
#include "mail/encrypt/encrypt_support.h"
#include "mail/encrypt/part_encoders.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"

using namespace qelencrypt;

namespace {

constexpr std::string_view kSignatureText = "Content-Type: application/pgp-signature;\r\n"
                                            "\tx-mac-type=777A4453;\r\n"
                                            "\tname=QEL.sig\r\n"
                                            "Content-Disposition: attachment; filename=QEL.sig\r\n"
                                            "\r\n";
constexpr std::string_view kVersionText = "Content-Type: application/pgp-encrypted;\r\n"
                                          "\tx-mac-type=54455854;\r\n"
                                          "\tname=Version.txt\r\n"
                                          "Content-Disposition: attachment; filename=Version.txt\r\n"
                                          "\r\n"
                                          "Version: 1\r\n";
constexpr std::string_view kEncryptedText = "Content-Type: application/octet-stream;\r\n"
                                            "\tx-mac-type=777A4546;\r\n"
                                            "\tname=Message.qel\r\n"
                                            "Content-Disposition: attachment; filename=Message.qel\r\n"
                                            "\r\n";
constexpr u32 kOpenPGPFormat = 1;
constexpr u32 kCRLF = 3;

QELError sEncode(QELContext* context, QELMailPart* part, QELKeySet* keySet, QELKeyDBObj* signingKey,
                 QELOptionList* options, QELOptionList* signingOptions, SDKOutput& out)
{
    const u8* data = nullptr;
    u32 length = 0;
    if (QELError error = QELMailPeekPartFullCache(part, &data, &length))
        return error;
    QELMailJournalScope node("QELEncode");
    return QELEncode(context, OrNull(options), QELOAllocatedOutputBuffer(&out.data, 0xFFFFFFFFu, &out.length),
                     QELOInputBuffer(data, length),
                     keySet ? QELOEncryptToKeySet(keySet) : QELODetachedSig(QELOLastOption),
                     signingKey ? QELOSignWithKey(signingKey, OrNull(signingOptions), QELOLastOption)
                                : QELONullOption,
                     QELOOutputLineEndType(kCRLF), QELOArmorOutput(1), QELODataIsASCII(1), QELOLastOption);
}

// The part becomes the first child, exactly as it was signed.
QELError sWrapSigned(QELContext* context, QELMailPart* part, SDKOutput& signature, QELMailPart** result)
{
    PartPtr multipart;
    PartPtr signaturePart;
    QELError error = NewSecuredMultipart(context, "signed", "application/pgp-signature",
                                         QELGetMICAlgorithmName(kOpenPGPFormat), multipart);
    if (!error)
        error = NewLeaf(context, kSignatureText, &signature, signaturePart);
    if (!error)
        error = QELMailAppendChildPart(multipart.get(), signaturePart.get(), 0);
    if (error)
        return error;
    (void)signaturePart.release();
    if ((error = QELMailReplacePartWithPart(part, multipart.get(), nullptr)) != 0)
        return error;
    if ((error = QELMailInsertChildPart(multipart.get(), 0, part, 0)) != 0) {
        (void)QELMailReplacePartWithPart(multipart.get(), part, nullptr);
        return error;
    }
    QELMailInvalidatePartCache(multipart.get());
    *result = multipart.release();
    return 0;
}

QELError sWrapEncrypted(QELContext* context, QELMailPart* part, SDKOutput& encrypted, QELMailPart** result)
{
    PartPtr multipart;
    PartPtr version;
    PartPtr data;
    QELError error = NewSecuredMultipart(context, "encrypted", "application/pgp-encrypted", nullptr, multipart);
    if (!error)
        error = NewLeaf(context, kVersionText, nullptr, version);
    if (!error)
        error = NewLeaf(context, kEncryptedText, &encrypted, data);
    if (!error && (error = QELMailAppendChildPart(multipart.get(), version.get(), 0)) == 0)
        (void)version.release();
    if (!error && (error = QELMailAppendChildPart(multipart.get(), data.get(), 0)) == 0)
        (void)data.release();
    if (!error)
        error = QELMailReplacePartWithPart(part, multipart.get(), nullptr);
    if (error)
        return error;
    QELMailFreePart(part);  // its content is inside the encrypted data
    QELMailInvalidatePartCache(multipart.get());
    *result = multipart.release();
    return 0;
}

} // namespace

QELError QELMailEncryptAndSignPartQELMIME(QELContext* context, QELKeySet* keySet, QELKeyDBObj* signingKey,
                                          QELOptionList* options, QELOptionList* signingOptions,
                                          QELMailPart** part)
{
    if (part == nullptr || *part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailEncryptAndSignPartQELMIME");
    QELError error = PrepareForEncode(context, *part, keySet == nullptr && signingKey != nullptr);
    SDKOutput out;
    if (!error)
        error = sEncode(context, *part, keySet, signingKey, options, signingOptions, out);
    if (!error)
        error = keySet ? sWrapEncrypted(context, *part, out, part) : sWrapSigned(context, *part, out, part);
    return error ? QELProxyLogResult(error, "QELMailEncryptAndSignPartQELMIME") : 0;
}
