// Which security format a part is secured with; see secured_parts.h.
#include "mail/secure/secured_parts.h"
#include "mail/secure/secure_support.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_iterator.h"
#include "mail/walk/part_predicates.h"

#include <string_view>

using namespace qelsecure;

namespace {

constexpr QELMailSecurityFormat kTried[] = {kQELMailSecurityFormat_QELEML, kQELMailSecurityFormat_SMIME,
                                            kQELMailSecurityFormat_OpenPGPMIME,
                                            kQELMailSecurityFormat_Partitioned};

bool sNameEndsWithOneOf(std::string_view name, std::initializer_list<std::string_view> endings)
{
    if (name.size() < 5)
        return false;
    for (std::string_view ending : endings) {
        if (CaseEndsWith(name, ending))
            return true;
    }
    return false;
}

QELError sWith(QELMailPart* part, QELMailSecurityFormat format, bool& secured);

QELError sLeaf(QELMailPart* part, QELMailSecurityFormat format, bool& secured)
{
    if (QELMailIsPartText(part, nullptr, nullptr))
        return format == kQELMailSecurityFormat_Partitioned ? TextPartIsEncoded(part, 1, secured) : 0;
    const std::string_view name = FileName(part);
    switch (format) {
    case kQELMailSecurityFormat_SMIME:
        secured = IsSMIMELeafType(part) || sNameEndsWithOneOf(name, {".p7m", ".p7s", ".p7c"});
        return 0;
    case kQELMailSecurityFormat_Partitioned:
        secured = sNameEndsWithOneOf(name, {".qel", ".asc", ".sig"});
        return 0;
    case kQELMailSecurityFormat_QELEML: {
        // A named OpenPGP file that holds a whole message.
        if (!sNameEndsWithOneOf(name, {".qel", ".asc", ".sig"}))
            return 0;
        std::string_view body;
        if (QELError error = DecodedBody(part, body))
            return error;
        u8 eml = 0;
        const QELError error = QELMailIsBufferQELEML(reinterpret_cast<const u8*>(body.data()),
                                                     static_cast<u32>(body.size()), &eml);
        secured = eml != 0;
        return error;
    }
    default: return 0;
    }
}

// The multipart kinds that name their format; 0 for any other multipart.
QELMailSecurityFormat sMultipartFormat(QELMailPart* part)
{
    if (qelmail::CaseEqual(part->subtype, "signed")) {
        if (HasProtocol(part, "application/pgp-signature"))
            return kQELMailSecurityFormat_OpenPGPMIME;
        if (HasProtocol(part, "application/pkcs7-signature") || HasProtocol(part, "application/x-pkcs7-signature"))
            return kQELMailSecurityFormat_SMIME;
    }
    if (qelmail::CaseEqual(part->subtype, "encrypted") && HasProtocol(part, "application/pgp-encrypted"))
        return kQELMailSecurityFormat_OpenPGPMIME;
    if (sIsExchangePluginModifiedMultipartEncrypted(part))
        return kQELMailSecurityFormat_OpenPGPMIME;
    return 0;
}

// Any other multipart: the first child (recursively) that matches.
QELError sChildren(QELMailPart* part, QELMailSecurityFormat format, bool& secured)
{
    QELMailPartIter* iter = nullptr;
    if (QELError error = QELMailNewPartIterFromMultipart(part, &iter))
        return error;
    QELError error = 0;
    QELMailPart* child = nullptr;
    while (!secured && (error = QELMailPartIterNext(iter, &child)) == 0)
        error = sWith(child, format, secured);
    QELMailFreePartIter(iter);
    return error == kQELError_EndOfIteration ? 0 : error;
}

QELError sWith(QELMailPart* part, QELMailSecurityFormat format, bool& secured)
{
    secured = false;
    switch (part->kind) {
    case kQELMailPartLeaf: return sLeaf(part, format, secured);
    case kQELMailPartMultipart: {
        const QELMailSecurityFormat own = sMultipartFormat(part);
        if (own != 0) {
            secured = own == format;
            return 0;
        }
        return sChildren(part, format, secured);
    }
    case kQELMailPartEmbedded: {
        QELMailMessage* message = part->embedded.message.get();
        return message && message->topPart ? sWith(message->topPart.get(), format, secured) : 0;
    }
    default: return kQELError_BadParameters;
    }
}

QELError sFormat(QELMailPart* part, QELMailSecurityFormat& format)
{
    format = kQELMailSecurityFormat_None;
    for (QELMailSecurityFormat tried : kTried) {
        bool secured = false;
        if (QELError error = sWith(part, tried, secured))
            return error;
        if (secured) {
            format = tried;
            return 0;
        }
    }
    return 0;
}

} // namespace

QELError QELMailIsPartSecuredWith(QELMailPart* part, QELMailSecurityFormat format, u8* secured)
{
    if (secured)
        *secured = 0;
    if (part == nullptr || secured == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIsPartSecuredWith bad parameters");
    bool answer = false;
    QELError error = 0;
    if (format == kQELMailSecurityFormat_None) {
        QELMailSecurityFormat found = kQELMailSecurityFormat_None;
        error = sFormat(part, found);
        answer = found == kQELMailSecurityFormat_None;
    } else {
        error = sWith(part, format, answer);
    }
    *secured = error == 0 && answer ? 1 : 0;
    return error;
}

QELError QELMailGetPartSecurityFormat(QELMailPart* part, QELMailSecurityFormat* format)
{
    if (format)
        *format = kQELMailSecurityFormat_None;
    if (part == nullptr || format == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailGetPartSecurityFormat bad parameters");
    return sFormat(part, *format);
}
