// Text and HTML bodies in the partitioned format: a text body becomes
// armored OpenPGP text (or clear-signed text) in place, an HTML body an
// armored or signed "QELexch.htm" attachment.
#include "mail/encrypt/encrypt_support.h"
#include "mail/encrypt/partitioned_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"
#include "mail/codec/charset_names.h"
#include "mail/edit/attachment_names.h"
#include "mail/edit/charset_tree.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

using qelencrypt::OrNull;
using qelencrypt::SDKOutput;

namespace qelpartitioned {

namespace {

constexpr const char* kTextLabel = "sEncryptAndSignTextPlainBodyPartPartitioned";
constexpr const char* kHTMLLabel = "sEncryptAndSignHTMLBodyPartPartitioned";
constexpr u32 kCRLF = 3;

// The official name of the part's charset (a copy).
std::optional<std::string> sCharset(QELMailPart* part)
{
    const char* charset = nullptr;
    (void)QELMailIsPartText(part, nullptr, &charset);
    const char* official = QELMailGetOfficialCharsetName(charset);
    return official ? std::optional<std::string>(official) : std::nullopt;
}

bool sHasCharsetParameter(QELMailPart* part)
{
    return QELMailPeekPartHeaderParameter(part, "Content-Type", "charset") != nullptr;
}

QELError sEncodeText(const Run& run, QELMailPart* part, const char* labelCharset, SDKOutput& out)
{
    const u8* body = nullptr;
    u32 length = 0;
    if (QELError error = QELMailPeekPartData(part, 1, &body, &length))
        return error;
    static const u8 kEmptyBody[] = {'\r', '\n'};
    if (length == 0) {
        body = kEmptyBody;
        length = sizeof kEmptyBody;
    }
    const bool encrypt = run.keySet != nullptr;
    QELMailJournalScope node("QELEncode");
    return QELEncode(run.context, OrNull(run.options), QELOAllocatedOutputBuffer(&out.data, 0xFFFFFFFFu, &out.length),
                     QELOInputBuffer(body, length), encrypt ? QELOEncryptToKeySet(run.keySet) : QELONullOption,
                     run.signingKey ? QELOSignWithKey(run.signingKey, OrNull(run.signingOptions), QELOLastOption)
                                    : QELONullOption,
                     QELOOutputLineEndType(kCRLF), QELOArmorOutput(encrypt ? 1 : 0), QELODataIsASCII(1),
                     QELOClearSign(encrypt ? 0 : 1),
                     labelCharset ? QELOCharsetString(labelCharset) : QELONullOption, QELOLastOption);
}

// The secured text replaces the body; the old headers stay in saved form
// for the receiving side.
QELError sReplaceTextBody(const Run& run, QELMailPart* part, const std::string& charset, SDKOutput& out)
{
    std::string headerText;
    QELError error = MoveHeadersToSaved(part, nullptr, headerText);
    headerText += "Content-Type: text/plain; charset=\"" + charset + "\"\r\n\r\n";
    if (!error)
        error = QELMailSetLeafPartDataCopy(run.context, part, static_cast<u8*>(out.data), out.length, -1,
                                           charset.c_str(), nullptr, 0);
    if (error)
        return error;
    out.data = nullptr;  // the tree frees it now
    out.length = 0;
    // A message without MIME headers has nowhere to say what its body is.
    if (!QELMailIsMessageMIME(QELMailPeekPartMessage(part)))
        return 0;
    // Appended: the part holds no header now, and two saved headers of one
    // name must both stay.
    error = QELMailAddHeadersFromData(run.context, QELMailPeekPartHeaders(part),
                                      reinterpret_cast<const u8*>(headerText.data()),
                                      static_cast<u32>(headerText.size()), 1, 1);
    if (!error)
        error = QELMailSetPartTransferEncodingHeader(run.context, part, run.keySet ? "7bit" : "8bit");
    return error;
}

QELError sSetAlternativeToMixed(const Run& run, QELMailPart* parent)
{
    QELMailHeader* contentType = nullptr;
    QELError error = QELMailPeekPartContentTypeHeader(run.context, parent, &contentType);
    QELMailBytes parameters;
    const u8* data = nullptr;
    u32 length = 0;
    if (!error)
        error = QELMailAppendHeaderParametersToIOVec(parameters.get(), contentType->parameters.get(), 1);
    if (!error && !parameters.Empty())
        error = QELIOVecPeekData(parameters.get(), &data, &length);
    if (error)
        return error;
    std::string text = "Content-Type: multipart/mixed";
    text.append(reinterpret_cast<const char*>(data), length);
    text += "\r\n\r\n";
    return QELMailAddHeadersFromData(run.context, QELMailPeekPartHeaders(parent),
                                     reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()), 0, 1);
}

QELError sDeleteCharsetParameter(QELMailPart* part)
{
    QELMailHeader* contentType = QELMailPeekHeader(QELMailPeekPartHeaders(part), "Content-Type", 0, nullptr);
    u32 index = 0;
    if (contentType == nullptr ||
        QELMailPeekHeaderParameter(contentType->parameters.get(), "charset", 0, &index) == nullptr)
        return 0;
    QELMailDeleteHeaderParameterAtIndex(contentType->parameters.get(), index);
    return QELMailPartHeaderChanged(part, "Content-Type");
}

// After the binary routine: the names, the dispositions, and the parent
// that can no longer be an alternative of equal bodies.
QELError sFinishHTMLBody(const Run& run, QELMailPart* part, QELMailPart* signature, QELMailPart* parent,
                         const char* finalName)
{
    const bool signOnly = run.keySet == nullptr;
    QELError error = 0;
    if (signOnly)
        error = QELMailSetHeaderValue(run.context, QELMailPeekPartHeaders(part), "Content-Disposition", "attachment", 0);
    if (!error)
        error = NamePart(run.context, part, finalName, nullptr);
    if (!error)
        error = sDeleteCharsetParameter(part);
    if (!error && signature) {
        std::unique_ptr<char, decltype(&std::free)> name(
            QELMailMakePartitionedAttachmentName(kQELMailPartitionedHTMLSignature, *run.htmlCount + 1), &std::free);
        if (!name)
            return kQELError_OutOfMemory;
        error = QELMailSetHeaderValue(run.context, QELMailPeekPartHeaders(signature), "Content-Disposition",
                                      "attachment", 0);
        if (!error)
            error = NamePart(run.context, signature, name.get(), nullptr);
    }
    if (!error && parent && QELMailIsPartMultipartAlternative(parent)) {
        error = sSetAlternativeToMixed(run, parent);
        if (!error)
            error = QELMailSetHeaderValue(run.context, QELMailPeekPartHeaders(part), "X-QEL-MIME-Structure",
                                          "alternative", 0);
    }
    if (!error)
        ++*run.htmlCount;
    return error;
}

} // namespace

QELError SecureTextBody(const Run& run, u8* changed, QELMailPart* part)
{
    QEL_MAIL_JOURNAL_HERE(kTextLabel);
    const QELError error = qelmail::Guard([&]() -> QELError {
        std::string charset = sCharset(part).value_or("us-ascii");
        if (StrCaseEqual(charset.c_str(), "utf-7")) {
            if (QELError error = QELMailConvertPartCharset(run.context, part, "UTF-8", nullptr))
                return error;
            charset = "UTF-8";
        }
        const bool labelled = sHasCharsetParameter(part);
        SDKOutput out;
        if (QELError error = sEncodeText(run, part, labelled ? charset.c_str() : nullptr, out))
            return error;
        if (QELError error = sReplaceTextBody(run, part, charset, out))
            return error;
        *changed = 1;
        return 0;
    });
    return error ? QELProxyLogResult(error, kTextLabel) : 0;
}

QELError SecureHTMLBody(const Run& run, u8* changed, QELMailPart** part)
{
    QEL_MAIL_JOURNAL_HERE(kHTMLLabel);
    const QELError error = qelmail::Guard([&]() -> QELError {
        QELMailPart* parent = QELMailPeekPartParent(*part);
        const bool signOnly = run.keySet == nullptr;
        std::unique_ptr<char, decltype(&std::free)> finalName(
            QELMailMakePartitionedAttachmentName(signOnly ? kQELMailPartitionedHTMLBody
                                                          : kQELMailPartitionedEncryptedHTMLBody,
                                                 *run.htmlCount + 1),
            &std::free);
        if (!finalName)
            return kQELError_OutOfMemory;
        std::optional<std::string> charset;
        if (sHasCharsetParameter(*part))
            charset = sCharset(*part);
        if (signOnly) {
            std::unique_ptr<char, decltype(&std::free)> plainName(
                QELMailMakePartitionedAttachmentName(kQELMailPartitionedHTMLBody, 1), &std::free);
            if (!plainName)
                return kQELError_OutOfMemory;
            if (QELError error = NamePart(run.context, *part, plainName.get(), nullptr))
                return error;
        }
        QELMailPart* signature = nullptr;
        u8 own = 0;
        if (QELError error = SecureBinary(run, charset ? charset->c_str() : nullptr, &own, part, &signature))
            return error;
        if (!own)
            return 0;
        if (QELError error = sFinishHTMLBody(run, *part, signature, parent, finalName.get()))
            return error;
        *changed = 1;
        return 0;
    });
    return error ? QELProxyLogResult(error, kHTMLLabel) : 0;
}

} // namespace qelpartitioned
