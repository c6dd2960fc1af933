// Header edits that name a part's file or make it inline.
#include "mail/mime/header_parameter_decoder.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/codec/rfc2047.h"
#include "mail/edit/rfc2231_encode.h"
#include "mail/edit/tree_edits.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_journal.h"

#include <cstdlib>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

// Writes `name` into the header's parameter: in RFC 2231 form when the
// parameter had it, else as the encoded words.
QELError sWriteName(QELMailPart* part, QELMailHeader* header, const char* headerName, const char* parameter,
                    const char* charset, const char* nameUTF8, const char* encoded)
{
    char* language = nullptr;
    const bool rfc2231 = sQELMailIsRFC2231Encoded(part, headerName, parameter, nullptr, &language) != 0;
    const CString kept(language);
    if (rfc2231)
        return QELMailRFC2231Encode(header, parameter, charset, language, nameUTF8);
    return QELMailSetHeaderParameter(header, parameter, encoded, 0, 1);
}

} // namespace

QELError QELMailMakePartInline(QELMailPart* part)
{
    if (part == nullptr)
        return 0;
    QELMailHeader* contentType = QELMailPeekHeader(part->headers.get(), "Content-Type", 0, nullptr);
    u32 index = 0;
    while (contentType && QELMailPeekHeaderParameter(contentType->parameters.get(), "name", 0, &index))
        QELMailDeleteHeaderParameterAtIndex(contentType->parameters.get(), index);
    if (QELMailPeekHeader(part->headers.get(), "Content-Disposition", 0, &index))
        QELMailDeleteHeaderAtIndex(part->headers.get(), index);
    (void)QELMailPartHeaderChanged(part, "Content-Type");
    return 0;
}

QELError QELMailSetPartFileName(QELContext* context, QELMailPart* part, const char* fileNameUTF8,
                                const char* charset, u8 force)
{
    QEL_MAIL_JOURNAL_HERE("QELMailSetPartFileName");
    QELMailJournalName(qelMailJournalHere_.Node(), "filename", fileNameUTF8, part);
    if (part == nullptr)
        return 0;
    if (fileNameUTF8 == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetPartFileName no name");
    if (charset == nullptr)
        charset = "utf-8";
    char* encodedText = nullptr;
    if (QELError error = QELMailRFC2047Encode(fileNameUTF8, &encodedText, charset))
        return QELProxyLogResult(error, "QELMailSetPartFileName encode");
    const CString encoded(encodedText);
    if (part->attachment || force || QELMailPeekPartHeaderParameter(part, "Content-Disposition", "filename")) {
        QELMailHeader* disposition = nullptr;
        QELError error = sGetMailMIMEPartContentDispositionHeader(context, part, &disposition, 1);
        if (!error)
            error = sWriteName(part, disposition, "Content-Disposition", "filename", charset, fileNameUTF8,
                               encoded.get());
        if (error)
            return QELProxyLogResult(error, "QELMailSetPartFileName filename");
    }
    return QELMailSetPartContentTypeNameParameter(context, part, fileNameUTF8, charset, encoded.get(), force);
}

QELError QELMailSetPartContentTypeNameParameter(QELContext* context, QELMailPart* part, const char* nameUTF8,
                                                const char* charset, char* encodedName, u8 force)
{
    QEL_MAIL_JOURNAL_HERE("QELMailSetPartContentTypeNameParameter");
    QELMailJournalName(qelMailJournalHere_.Node(), "name", nameUTF8, part);
    if (part == nullptr)
        return 0;
    if (nameUTF8 == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetPartContentTypeNameParameter no name");
    if (charset == nullptr)
        charset = "utf-8";
    CString made;
    if (encodedName == nullptr) {
        char* text = nullptr;
        if (QELError error = QELMailRFC2047Encode(nameUTF8, &text, charset))
            return QELProxyLogResult(error, "QELMailSetPartContentTypeNameParameter encode");
        made.reset(text);
        encodedName = text;
    }
    if (!part->attachment && !force && !QELMailPeekPartHeaderParameter(part, "Content-Type", "name"))
        return 0;
    QELMailHeader* contentType = nullptr;
    QELError error = QELMailPeekPartContentTypeHeader(context, part, &contentType);
    if (!error)
        error = sWriteName(part, contentType, "Content-Type", "name", charset, nameUTF8, encodedName);
    return error;
}
