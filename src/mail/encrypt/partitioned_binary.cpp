// Attachments and other parts in the partitioned format: encrypted into an
// armored ".qel" part that keeps the old headers in saved form, or, when
// only signing, left as they are with a detached ".sig" part at the end of
// the message's top multipart.
#include "mail/encrypt/encrypt_support.h"
#include "mail/encrypt/partitioned_parts.h"

#include "QELerrors.h"
#include "core/buffers/iovec.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"
#include "mail/codec/rfc2047.h"
#include "mail/decrypt/decrypt_replace.h"
#include "mail/edit/attachment_names.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

using qelencrypt::OrNull;
using qelencrypt::PartPtr;
using qelencrypt::SDKOutput;

namespace qelpartitioned {

namespace {

constexpr const char* kEncryptLabel = "sEncryptAndSignBinaryPartPartitioned";
constexpr const char* kSignLabel = "sClearSignBinaryPartPartitioned";
constexpr char kEncryptedAttachmentLines[] = "Content-Type: application/octet-stream\r\n"
                                             "Content-Disposition: attachment\r\n";
constexpr char kEncryptedInlineLines[] = "Content-Type: application/octet-stream\r\n"
                                         "Content-Disposition: inline\r\n";
constexpr char kSignatureText[] = "Content-Type: application/octet-stream\r\n"
                                  "Content-Disposition: attachment\r\n"
                                  "\r\n";
constexpr char kRTFBodyName[] = "QELexch.rtf";
constexpr char kRTFBodyOuterName[] = "QELexch.rtf.qel";
constexpr u32 kCRLF = 3;

struct CharsetFree {
    void operator()(char* text) const { std::free(text); }
};
using CharsetText = std::unique_ptr<char, CharsetFree>;

// What the routines read from the part before it changes: the tree hands
// out pointers into the part.
struct Source {
    std::optional<std::string> fileName;
    const char* extension = nullptr;  // a constant of the table
    bool text = false;
    bool attachment = false;
    const u8* body = nullptr;  // the decoded body, valid until the part changes
    u32 length = 0;
};

QELError sReadSource(QELMailPart* part, Source& source)
{
    if (const char* name = QELMailPeekPartFilenameUTF8(part))
        source.fileName = name;
    if (!source.fileName || source.fileName->find('.') == std::string::npos)
        source.extension = QELMailExtensionForContentType(QELMailPeekPartType(part), QELMailPeekPartSubtype(part));
    source.text = QELMailIsPartText(part, nullptr, nullptr) != 0;
    source.attachment = QELMailIsPartAttachment(part) != 0;
    return QELMailPeekPartData(part, 1, &source.body, &source.length);
}

// "Message" or the file name, numbered by the counter it advances.
std::string sInnerName(const Run& run, const Source& source, u32& number)
{
    if (!source.fileName) {
        number = ++*run.messageCount;
        std::string name = "Message" + std::to_string(number);
        if (source.extension)
            name += std::string(".") + source.extension;
        return name;
    }
    number = ++*run.attachmentCount;
    std::string name = *source.fileName;
    if (source.extension && !StrCaseEqual(source.extension, "txt"))
        name += std::string(".") + source.extension;
    return name;
}

QELError sEncryptBody(const Run& run, const Source& source, const char* charset, const std::string& innerName,
                      SDKOutput& out)
{
    const bool sign = run.signingKey != nullptr && source.length > 0;
    QELMailJournalScope node("QELEncode");
    return QELEncode(run.context, OrNull(run.options),
                     QELOAllocatedOutputBuffer(&out.data, 0xFFFFFFFFu, &out.length),
                     QELOInputBuffer(source.body, source.length), QELOEncryptToKeySet(run.keySet),
                     sign ? QELOSignWithKey(run.signingKey, OrNull(run.signingOptions), QELOLastOption)
                          : QELONullOption,
                     QELOOutputLineEndType(kCRLF), QELOArmorOutput(1),
                     charset ? QELOCharsetString(charset) : QELONullOption, QELOCompression(1),
                     QELODataIsASCII(source.text ? 1 : 0),
                     source.attachment ? QELOFileNameString(innerName.c_str()) : QELONullOption, QELOClearSign(0),
                     QELOLastOption);
}

QELError sEncryptBinary(const Run& run, const char* charset, u8* changed, QELMailPart** part)
{
    QEL_MAIL_JOURNAL_HERE(kEncryptLabel);
    QELMailPart* old = *part;
    return qelmail::Guard([&]() -> QELError {
        Source source;
        QELError error = sReadSource(old, source);
        if (error)
            return QELProxyLogResult(error, kEncryptLabel);
        const bool rtfBody = source.fileName && StrCaseEqual(source.fileName->c_str(), kRTFBodyName);
        u32 number = 0;
        const std::string innerName = sInnerName(run, source, number);
        SDKOutput out;
        if ((error = sEncryptBody(run, source, charset, innerName, out)) != 0)
            return QELProxyLogResult(error, kEncryptLabel);
        const std::string outerName = rtfBody ? std::string(kRTFBodyOuterName)
                                              : (source.fileName ? "Attachment" : "Message") +
                                                    std::to_string(number) + ".qel";
        std::string headerText;
        error = MoveHeadersToSaved(old, source.attachment ? outerName.c_str() : nullptr, headerText);
        headerText += source.attachment ? kEncryptedAttachmentLines : kEncryptedInlineLines;
        headerText += "\r\n";
        PartPtr made;
        if (!error)
            error = qelencrypt::NewLeaf(run.context, headerText, &out, made);
        if (!error)
            error = NamePart(run.context, made.get(), outerName.c_str(), nullptr);
        if (!error)
            error = QELMailReplacePartWithPart(old, made.get(), nullptr);
        if (error)
            return QELProxyLogResult(error, kEncryptLabel);
        QELMailFreePart(old);
        *part = made.release();
        *changed = 1;
        return 0;
    });
}

QELError sSaveContentHeaders(const Run& run, QELMailPart* part)
{
    std::string saved;
    QELMailHeaders* headers = QELMailPeekPartHeaders(part);
    for (const char* name : {"Content-Type", "Content-Disposition"}) {
        if (QELMailHeader* header = QELMailPeekHeader(headers, name, 0, nullptr)) {
            if (QELError error = AppendSavedHeader(header, saved))
                return error;
        }
    }
    if (saved.empty())
        return 0;
    saved += "\r\n";
    return QELMailAddHeadersFromData(run.context, headers, reinterpret_cast<const u8*>(saved.data()),
                                     static_cast<u32>(saved.size()), 0, 1);
}

// The charset the file name was sent in, so that its signature's name reads
// alike; none when the words of the name mix charsets.
QELError sNameCharset(QELMailPart* part, CharsetText& charset)
{
    const std::pair<const char*, const char*> sources[] = {{"Content-Disposition", "filename"},
                                                           {"Content-Type", "name"}};
    for (const auto& [header, parameter] : sources) {
        const QELMailHeaderParameter* found = QELMailPeekPartHeaderParameter(part, header, parameter);
        const char* value = QELMailPeekPartHeaderParameterValue(found);
        if (value == nullptr)
            continue;
        char* text = nullptr;
        u8 mixed = 0;
        if (QELError error = QELMailRFC2047GetCharset(value, &text, &mixed))
            return error;
        CharsetText words(text);
        if (mixed)
            return 0;
        if (words) {
            charset = std::move(words);
            return 0;
        }
    }
    return 0;
}

// A message whose top is a single part or an alternative gets a
// multipart/mixed top, so that the signature can stand beside it.
QELError sMixedTop(const Run& run, QELMailPart* part, QELMailPart** top)
{
    QELMailMessage* message = QELMailPeekPartMessage(part);
    QELMailPart* current = message ? QELMailPeekMessageTopPart(message) : nullptr;
    if (current == nullptr)
        return kQELError_BadParameters;
    if (QELMailIsPartMultipart(current) && !QELMailIsPartMultipartAlternative(current)) {
        *top = current;
        return 0;
    }
    QELMailPart* made = nullptr;
    QELError error = QELMailNewMultipart(run.context, "mixed", nullptr, &made);
    PartPtr mixed(made);
    if (!error)
        error = QELMailReplacePartWithPart(current, mixed.get(), nullptr);
    if (error)
        return error;
    if ((error = QELMailInsertChildPart(mixed.get(), 0, current, 0)) != 0) {
        (void)QELMailReplacePartWithPart(mixed.get(), current, nullptr);
        return error;
    }
    QELMailInvalidatePartCache(mixed.get());
    *top = mixed.release();
    return 0;
}

QELError sSignBinary(const Run& run, const char* charset, u8* changed, QELMailPart* part,
                     QELMailPart** signaturePart)
{
    QEL_MAIL_JOURNAL_HERE(kSignLabel);
    return qelmail::Guard([&]() -> QELError {
        Source source;
        QELError error = sReadSource(part, source);
        SDKOutput out;
        if (!error) {
            QELMailJournalScope node("QELEncode");
            error = QELEncode(run.context, OrNull(run.options),
                              QELOAllocatedOutputBuffer(&out.data, 0xFFFFFFFFu, &out.length),
                              QELOInputBuffer(source.body, source.length), QELODetachedSig(QELOLastOption),
                              QELOSignWithKey(run.signingKey, OrNull(run.signingOptions), QELOLastOption),
                              QELOOutputLineEndType(kCRLF), QELOArmorOutput(1),
                              charset ? QELOCharsetString(charset) : QELONullOption, QELOCompression(1),
                              QELODataIsASCII(source.text ? 1 : 0), QELOLastOption);
        }
        if (error)
            return QELProxyLogResult(error, kSignLabel);
        std::string signatureName;
        if (source.fileName) {
            signatureName = *source.fileName;
        } else {
            signatureName = "Attachment" + std::to_string(*run.attachmentCount + 1);
            if (source.extension)
                signatureName += std::string(".") + source.extension;
            error = NamePart(run.context, part, signatureName.c_str(), nullptr);
        }
        signatureName += ".sig";
        if (!error)
            error = sSaveContentHeaders(run, part);
        CharsetText nameCharset;
        if (!error)
            error = sNameCharset(part, nameCharset);
        QELMailPart* top = nullptr;
        if (!error)
            error = sMixedTop(run, part, &top);
        PartPtr signature;
        if (!error)
            error = qelencrypt::NewLeaf(run.context, kSignatureText, &out, signature);
        if (!error)
            error = NamePart(run.context, signature.get(), signatureName.c_str(), nameCharset.get());
        if (!error)
            error = QELMailAppendChildPart(top, signature.get(), 0);
        if (error)
            return QELProxyLogResult(error, kSignLabel);
        QELMailInvalidatePartCache(top);
        QELMailPart* appended = signature.release();
        if (signaturePart)
            *signaturePart = appended;
        *changed = 1;
        return 0;
    });
}

} // namespace

QELError NamePart(QELContext* context, QELMailPart* part, const char* name, const char* charset)
{
    QELError error = QELMailSetPartFileName(context, part, name, charset, 0);
    if (!error)
        error = QELMailSetPartContentTypeNameParameter(context, part, name, charset, nullptr, 1);
    return error;
}

QELError AppendSavedHeader(QELMailHeader* header, std::string& saved)
{
    QELMailBytes text;
    const u8* data = nullptr;
    u32 length = 0;
    QELError error = QELMailAppendHeaderToIOVec(text.get(), header, 1);
    if (!error)
        error = QELIOVecPeekData(text.get(), &data, &length);
    if (error)
        return error;
    saved += kQELMailSavedHeaderPrefix;
    saved.append(reinterpret_cast<const char*>(data), length);
    return 0;
}

QELError MoveHeadersToSaved(QELMailPart* part, const char* newFileName, std::string& saved)
{
    QELMailHeaders* headers = QELMailPeekPartHeaders(part);
    while (u32 count = QELMailGetHeaderCount(headers)) {
        QELMailHeader* header = QELMailPeekHeaderAtIndex(headers, count - 1);
        const char* name = QELMailPeekHeaderName(header);
        const char* parameter = StrCaseEqual(name, "Content-Type")          ? "name"
                                : StrCaseEqual(name, "Content-Disposition") ? "filename"
                                                                            : nullptr;
        QELError error = 0;
        if (newFileName && parameter && QELMailPeekHeaderParameter(header->parameters.get(), parameter, 0, nullptr))
            error = QELMailSetHeaderParameter(header, parameter, newFileName, 0, 0);
        if (!error)
            error = AppendSavedHeader(header, saved);
        if (error)
            return error;
        QELMailDeleteHeaderAtIndex(headers, count - 1);
    }
    return 0;
}

QELError SecureBinary(const Run& run, const char* charset, u8* changed, QELMailPart** part,
                      QELMailPart** signaturePart)
{
    if (signaturePart)
        *signaturePart = nullptr;
    if (run.keySet)
        return sEncryptBinary(run, charset, changed, part);
    return sSignBinary(run, charset, changed, *part, signaturePart);
}

} // namespace qelpartitioned
