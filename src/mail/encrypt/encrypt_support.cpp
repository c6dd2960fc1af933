// Shared pieces of the securing formats; see encrypt_support.h.
#include "mail/encrypt/encrypt_support.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/edit/base64_simplify.h"
#include "mail/edit/transfer_encoding_choice.h"
#include "mail/edit/tree_edits.h"
#include "mail/secure/secured_parts.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

namespace qelencrypt {

namespace {
constexpr u32 kSimplifyDepth = 30;
}

SDKOutput::~SDKOutput()
{
    if (data)
        QELFreeData(data);
}

void PartDeleter::operator()(QELMailPart* part) const
{
    QELMailFreePart(part);
}

QELError NewLeaf(QELContext* context, std::string_view headerText, SDKOutput* body, PartPtr& leaf)
{
    QELMailPart* made = nullptr;
    QELError error = QELMailNewPartFromData(context, reinterpret_cast<const u8*>(headerText.data()),
                                            static_cast<u32>(headerText.size()), nullptr, 1, &made);
    PartPtr part(made);
    if (error)
        return QELProxyLogResult(error, "NewLeaf parse");
    if (body) {
        error = QELMailSetLeafPartDataCopy(context, part.get(), static_cast<u8*>(body->data), body->length, -1,
                                           nullptr, nullptr, 0);
        if (error)
            return QELProxyLogResult(error, "NewLeaf body");
        body->data = nullptr;  // the tree frees it now
        body->length = 0;
    }
    leaf = std::move(part);
    return 0;
}

QELError NewSecuredMultipart(QELContext* context, const char* subtype, const char* protocol, const char* micalg,
                             PartPtr& multipart)
{
    QELMailPart* made = nullptr;
    QELError error = QELMailNewMultipart(context, subtype, nullptr, &made);
    PartPtr part(made);
    QELMailHeader* contentType = nullptr;
    if (!error)
        error = QELMailPeekPartContentTypeHeader(context, part.get(), &contentType);
    if (!error)
        error = QELMailSetHeaderParameter(contentType, "protocol", protocol, 0, 0);
    if (!error && micalg)
        error = QELMailSetHeaderParameter(contentType, "micalg", micalg, 0, 0);
    if (error)
        return QELProxyLogResult(error, "NewSecuredMultipart");
    multipart = std::move(part);
    return 0;
}

QELError sCopyTNEFCorrelatorToPart(QELContext* context, QELMailPart* part)
{
    QELMailMessage* message = QELMailPeekPartMessage(part);
    if (message == nullptr || QELMailPeekPartParent(part) != nullptr || QELMailPeekMessageTopPart(message) != part)
        return 0;
    QELMailSecurityFormat format = kQELMailSecurityFormat_None;
    if (QELError error = QELMailGetPartSecurityFormat(part, &format))
        return QELProxyLogResult(error, "sCopyTNEFCorrelatorToPart format");
    if (format == kQELMailSecurityFormat_OpenPGPMIME || format == kQELMailSecurityFormat_SMIME)
        return 0;
    const char* correlator = QELMailPeekHeaderValue(QELMailPeekMessageHeaders(message), "X-MS-TNEF-Correlator");
    QELMailHeaders* own = QELMailPeekPartHeaders(part);
    if (correlator == nullptr || *correlator == '\0' || own == nullptr ||
        QELMailPeekHeaderValue(own, "X-MS-TNEF-Correlator") != nullptr)
        return 0;
    const QELError error = QELMailSetHeaderValue(context, own, "X-MS-TNEF-Correlator", correlator, 1);
    return error ? QELProxyLogResult(error, "sCopyTNEFCorrelatorToPart") : 0;
}

QELError PrepareForEncode(QELContext* context, QELMailPart* part, bool simplifyBase64)
{
    QELError error = sCopyTNEFCorrelatorToPart(context, part);
    if (!error)
        error = QELMailEncodePartForInternet(context, part, 0, 1, 0);
    if (!error && simplifyBase64)
        error = sSimplifyBase64(context, part, kSimplifyDepth);
    return error;
}

} // namespace qelencrypt
