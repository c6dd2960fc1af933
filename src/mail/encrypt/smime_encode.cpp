// S/MIME: a detached-signature pass (multipart/signed with "SMIME.p7s"),
// then an enveloping pass over what is there ("Message.p7m").
#include "mail/encrypt/encrypt_support.h"
#include "mail/encrypt/part_encoders.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"

#include <string>

using namespace qelencrypt;

namespace {

constexpr std::string_view kSignatureText = "Content-Type: application/x-pkcs7-signature;\r\n"
                                            "\tname=SMIME.p7s\r\n"
                                            "Content-Transfer-Encoding: binary\r\n"
                                            "Content-Disposition: attachment; filename=SMIME.p7s\r\n"
                                            "\r\n";
constexpr std::string_view kEnvelopedText = "Content-Type: application/pkcs7-mime;\r\n"
                                            "\tsmime-type=enveloped-data;\r\n"
                                            "\tname=Message.p7m\r\n"
                                            "Content-Transfer-Encoding: binary\r\n"
                                            "Content-Disposition: attachment; filename=Message.p7m\r\n"
                                            "\r\n";
constexpr u32 kDetachedSignatureFormat = 12001;
constexpr u32 kEnvelopedFormat = 12002;
constexpr u32 kCRLF = 3;
// Shorter content is padded with CRLF pairs up to this length before it is
// enveloped.
constexpr u32 kMinimumEnvelopedLength = 33;

// An epilogue would be signed but not reliably sent as it is.
void sDropTrailer(QELMailPart* part)
{
    if (part->trailer.Empty())
        return;
    part->trailer.Clear();
    QELMailPartChangedInt(part, false, true);
    QELMailInvalidatePartCache(part);
}

QELError sSignPartSMIME(QELContext* context, bool encrypting, QELKeyDBObj* signingKey, QELKeyDBObj* smimeSigner,
                        QELOptionList* options, QELOptionList* signingOptions, QELMailPart** part)
{
    QEL_MAIL_JOURNAL_HERE("sSignPartSMIME");
    QELMailPart* signedPart = *part;
    sDropTrailer(signedPart);
    QELError error = PrepareForEncode(context, signedPart, !encrypting);
    const u8* data = nullptr;
    u32 length = 0;
    if (!error)
        error = QELMailPeekPartFullCache(signedPart, &data, &length);
    SDKOutput out;
    if (!error)
        error = QELEncode(context, OrNull(options), QELOAllocatedOutputBuffer(&out.data, 0xFFFFFFFFu, &out.length),
                          QELOInputBuffer(data, length), QELODetachedSig(QELOLastOption),
                          QELOSignWithKey(signingKey, smimeSigner ? QELOSMIMESigner(smimeSigner) : QELONullOption,
                                          OrNull(signingOptions), QELOLastOption),
                          QELOOutputLineEndType(kCRLF), QELODataIsASCII(1),
                          QELOOutputFormat(kDetachedSignatureFormat), QELOLastOption);
    PartPtr multipart;
    PartPtr signature;
    if (!error)
        error = NewLeaf(context, kSignatureText, &out, signature);
    if (!error)
        error = NewSecuredMultipart(context, "signed", "application/x-pkcs7-signature",
                                    QELGetMICAlgorithmName(kDetachedSignatureFormat), multipart);
    if (!error && (error = QELMailAppendChildPart(multipart.get(), signature.get(), 0)) == 0)
        (void)signature.release();
    if (!error)
        error = QELMailReplacePartWithPart(signedPart, multipart.get(), nullptr);
    if (error)
        return QELProxyLogResult(error, "sSignPartSMIME");
    if ((error = QELMailInsertChildPart(multipart.get(), 0, signedPart, 0)) != 0) {
        (void)QELMailReplacePartWithPart(multipart.get(), signedPart, nullptr);
        return QELProxyLogResult(error, "sSignPartSMIME insert");
    }
    QELMailInvalidatePartCache(multipart.get());
    *part = multipart.release();
    return 0;
}

QELError sEncryptPartSMIME(QELContext* context, QELKeySet* keySet, QELOptionList* options, QELMailPart** part)
{
    QEL_MAIL_JOURNAL_HERE("sEncryptPartSMIME");
    QELMailPart* plain = *part;
    QELError error = PrepareForEncode(context, plain, false);
    const u8* data = nullptr;
    u32 length = 0;
    if (!error)
        error = QELMailPeekPartFullCache(plain, &data, &length);
    if (error)
        return QELProxyLogResult(error, "sEncryptPartSMIME input");
    std::string padded;
    if (length < kMinimumEnvelopedLength) {
        padded.assign(reinterpret_cast<const char*>(data), length);
        while (padded.size() < kMinimumEnvelopedLength)
            padded += "\r\n";
        data = reinterpret_cast<const u8*>(padded.data());
        length = static_cast<u32>(padded.size());
    }
    SDKOutput out;
    error = QELEncode(context, OrNull(options), QELOAllocatedOutputBuffer(&out.data, 0xFFFFFFFFu, &out.length),
                      QELOInputBuffer(data, length), QELOEncryptToKeySet(keySet), QELOOutputLineEndType(kCRLF),
                      QELODataIsASCII(1), QELOOutputFormat(kEnvelopedFormat), QELOLastOption);
    PartPtr enveloped;
    if (!error)
        error = NewLeaf(context, kEnvelopedText, &out, enveloped);
    if (!error)
        error = QELMailReplacePartWithPart(plain, enveloped.get(), nullptr);
    if (error)
        return QELProxyLogResult(error, "sEncryptPartSMIME");
    QELMailFreePart(plain);
    *part = enveloped.release();
    return 0;
}

} // namespace

QELError QELMailEncryptAndSignPartSMIME(QELContext* context, QELKeySet* keySet, QELKeyDBObj* signingKey,
                                        QELKeyDBObj* smimeSigner, QELOptionList* options,
                                        QELOptionList* signingOptions, QELMailPart** part)
{
    if (part == nullptr || *part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailEncryptAndSignPartSMIME");
    QELError error = 0;
    if (signingKey)
        error = sSignPartSMIME(context, keySet != nullptr, signingKey, smimeSigner, options, signingOptions, part);
    if (!error && keySet)
        error = sEncryptPartSMIME(context, keySet, options, part);
    return error;
}
