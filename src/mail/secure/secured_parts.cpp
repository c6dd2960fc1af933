// Whether a part or message is already secured, and the S/MIME and
// OpenPGP/MIME structure tests; see secured_parts.h.
#include "mail/secure/secured_parts.h"
#include "mail/secure/detached_signature.h"
#include "mail/secure/secure_support.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

#include <string_view>

using namespace qelsecure;

namespace {

constexpr std::string_view kSignatureProtocols[] = {
    "application/pgp-signature", "application/pkcs7-signature", "application/x-pkcs7-signature"};
constexpr std::string_view kSecuredEndings[] = {".qel", ".sig", ".asc", ".p7m", ".p7s", ".p7c"};

bool sIsSignedMultipart(QELMailPart* part, u8 acceptSigned)
{
    if (!acceptSigned || part->kind != kQELMailPartMultipart || !qelmail::CaseEqual(part->subtype, "signed"))
        return false;
    for (std::string_view protocol : kSignatureProtocols) {
        if (HasProtocol(part, protocol))
            return true;
    }
    return false;
}

bool sIsOpenPGPEncryptedMultipart(QELMailPart* part)
{
    return part->kind == kQELMailPartMultipart && qelmail::CaseEqual(part->subtype, "encrypted") &&
           HasProtocol(part, "application/pgp-encrypted");
}

bool sIsTNEFCompanion(const QELMailPart* part)
{
    return qelmail::CaseEqual(FileName(part), "winmail.dat") && IsType(part, "application", "ms-tnef");
}

bool sHasSecuredEnding(std::string_view name)
{
    if (name.size() <= 3)
        return false;
    for (std::string_view ending : kSecuredEndings) {
        if (CaseEndsWith(name, ending))
            return true;
    }
    return false;
}

// One run of QELMailIsPartSecured: the detached-signature index is shared
// by every leaf of the run.
class SecuredTest {
public:
    explicit SecuredTest(u8 acceptSigned) : fAcceptSigned(acceptSigned) {}

    QELError Part(QELMailPart* part, u8 anyPart, bool& secured)
    {
        secured = false;
        if (part == nullptr)
            return 0;
        switch (part->kind) {
        case kQELMailPartLeaf: return Leaf(part, secured);
        case kQELMailPartMultipart: return Multipart(part, anyPart, secured);
        case kQELMailPartEmbedded:
            return Part(part->embedded.message ? part->embedded.message->topPart.get() : nullptr, anyPart,
                        secured);
        default: return kQELError_BadParameters;
        }
    }

private:
    QELError Leaf(QELMailPart* part, bool& secured)
    {
        if (fAcceptSigned) {
            QELMailPart* signature = nullptr;
            if (QELError error = fSignatures.Find(part, signature))
                return error;
            if (signature) {
                secured = true;
                return 0;
            }
        }
        if (QELMailIsPartText(part, nullptr, nullptr))
            return TextPartIsEncoded(part, fAcceptSigned, secured);
        secured = IsSMIMELeafType(part) || sHasSecuredEnding(FileName(part));
        return 0;
    }

    QELError Multipart(QELMailPart* part, u8 anyPart, bool& secured)
    {
        u8 flag = 0;
        if (QELError error = QELMailMultipartIsSMIMEOrQELMIMESecured(part, fAcceptSigned, &flag))
            return error;
        if (!flag) {
            if (QELError error = QELMailIsPartQELEMLSecured(part, &flag))
                return error;
        }
        if (flag) {
            secured = true;
            return 0;
        }
        auto& children = part->multipart.children;
        if (anyPart || qelmail::CaseEqual(part->subtype, "alternative")) {
            // Every child is tested, also after a secured one.
            for (const auto& section : children) {
                bool child = false;
                if (QELError error = Part(section->child.get(), anyPart, child))
                    return error;
                secured = secured || child;
            }
            return 0;
        }
        if (children.size() == 2) {
            if (QELError error = Part(children[0]->child.get(), 0, secured))
                return error;
            if (!secured || sIsTNEFCompanion(children[1]->child.get()))
                return 0;
            return Part(children[1]->child.get(), 0, secured);
        }
        secured = true;
        for (const auto& section : children) {
            if (QELError error = Part(section->child.get(), 0, secured))
                return error;
            if (!secured)
                break;
        }
        return 0;
    }

    u8 fAcceptSigned;
    SignatureFinder fSignatures;
};

} // namespace

QELError QELMailIsPartSecured(QELMailPart* part, u8 acceptSigned, u8 anyPart, u8* secured)
{
    if (secured)
        *secured = 0;
    if (secured == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIsPartSecured bad parameters");
    QEL_MAIL_JOURNAL_HERE("AlreadySecured");
    bool answer = false;
    const QELError error =
        qelmail::Guard([&]() { return SecuredTest(acceptSigned).Part(part, anyPart, answer); });
    *secured = error == 0 && answer ? 1 : 0;
    QELDBG_SetBoolean(qelMailJournalHere_.Node(), "secure", *secured != 0);
    return error;
}

QELError QELMailIsMessageSecured(QELMailMessage* message, u8 acceptSigned, u8* secured)
{
    if (secured)
        *secured = 0;
    if (message == nullptr || secured == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIsMessageSecured bad parameters");
    return QELMailIsPartSecured(message->topPart.get(), acceptSigned, 0, secured);
}

QELError QELMailMultipartIsSMIMEOrQELMIMESecured(QELMailPart* multipart, u8 acceptSigned, u8* secured)
{
    if (secured)
        *secured = 0;
    if (multipart == nullptr || secured == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailMultipartIsSMIMEOrQELMIMESecured bad parameters");
    *secured = sIsOpenPGPEncryptedMultipart(multipart) || sIsSignedMultipart(multipart, acceptSigned) ||
               sIsExchangePluginModifiedMultipartEncrypted(multipart);
    return 0;
}

QELError QELMailMultipartIsSMIMESecured(QELMailPart* multipart, u8 acceptSigned, u8* secured)
{
    if (secured)
        *secured = 0;
    if (multipart == nullptr || secured == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailMultipartIsSMIMESecured bad parameters");
    *secured = sIsSignedMultipart(multipart, acceptSigned);
    return 0;
}

QELError QELMailIsMessageSecuredSMIME(QELMailMessage* message, u8 acceptSigned, u8* secured)
{
    if (secured)
        *secured = 0;
    if (message == nullptr || secured == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIsMessageSecuredSMIME bad parameters");
    QELMailPart* top = message->topPart.get();
    if (top == nullptr)
        return 0;
    if (top->kind == kQELMailPartLeaf && IsSMIMELeafType(top)) {
        *secured = 1;
        return 0;
    }
    return top->kind == kQELMailPartMultipart ? QELMailMultipartIsSMIMESecured(top, acceptSigned, secured) : 0;
}

bool sIsExchangePluginModifiedMultipartEncrypted(QELMailPart* part)
{
    if (part == nullptr || part->kind != kQELMailPartMultipart || !IsType(part, "multipart", "mixed"))
        return false;
    u32 encrypted = 0, octets = 0;
    for (const auto& section : part->multipart.children) {
        QELMailPart* child = section->child.get();
        if (IsType(child, "application", "octet-stream")) {
            ++octets;
            continue;
        }
        if (!IsType(child, "application", "pgp-encrypted"))
            continue;
        ++encrypted;
        std::string_view body;
        if (DecodedBody(child, body) != 0)
            return false;
        while (!body.empty() && IsSpace(body.front()))
            body.remove_prefix(1);
        while (!body.empty() && IsSpace(body.back()))
            body.remove_suffix(1);
        if (!qelmail::CaseEqual(body, "Version: 1"))
            return false;
    }
    return encrypted == 1 && octets == 1;
}
