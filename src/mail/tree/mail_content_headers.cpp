// Content headers of a part: the fields derived from them (type, subtype,
// transfer encoding, charset, boundary, attachment flag, file name), the
// Content-Type parser and the setters of Content-Type, charset and
// Content-Transfer-Encoding.
#include "mail/mime/header_parameter_decoder.h"
#include "mail/codec/html_charset_tag.h"
#include "mail/codec/decoded_text.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/codec/rfc2047.h"
#include "mail/grammar/rfc5322_grammar.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"

#include <cstdlib>
#include <optional>
#include <string>

using namespace qelmail;

namespace {

using OptionalText = std::optional<std::string>;

struct ContentType {
    std::string type, subtype;
    OptionalText charset, name, boundary;
};

std::string sToken(const std::string& text, size_t& at, u8 slashEnds)
{
    const u8* data = reinterpret_cast<const u8*>(text.data());
    const u32 length = static_cast<u32>(text.size());
    at += QELMIMEParseCFWS(data + at, length - static_cast<u32>(at), nullptr);
    QELMIMEParserToken token = kQELMIMEParserTokenInit;
    const QELMIMEParserTokenOwner owner(token);
    at += QELMIMEParseToken(data + at, length - static_cast<u32>(at), slashEnds, &token);
    return token.text && token.error == 0 ? std::string(token.text, token.length) : std::string();
}

const QELMailHeaderParameter* sParameter(QELMailHeader* header, const char* name)
{
    return QELMailPeekHeaderParameter(header->parameters.get(), name, 0, nullptr);
}

// The charset an HTML leaf's meta tag names, from its decoded body.
OptionalText sHTMLCharset(QELMailPart* part, QELError* error)
{
    if (part == nullptr || part->kind != kQELMailPartLeaf)
        return std::nullopt;
    const u8* body = nullptr;
    u32 length = 0;
    *error = QELMailPeekPartData(part, 1, &body, &length);
    const char* charset = nullptr;
    u32 charsetLength = 0;
    if (*error == 0)
        QELMailPeekHTMLCharsetTag(reinterpret_cast<const char*>(body), length, &charset, &charsetLength);
    // An empty value (charset="") names nothing.
    return charsetLength ? OptionalText(std::string(charset, charsetLength)) : std::nullopt;
}

QELError sParse(QELMailPart* part, QELMailHeader* header, bool wantSubtype, bool wantCharset,
                bool wantName, bool wantBoundary, ContentType& out)
{
    if (header == nullptr || header->valueBytes.Size() == 0) {
        out.type = "text";
        out.subtype = "plain";
        out.charset = "US-ASCII";
        return 0;
    }
    const std::string text = Flat(header->valueBytes);
    size_t at = 0;
    out.type = sToken(text, at, 1);
    bool usable = !out.type.empty();
    if (wantSubtype || wantCharset) {
        at += QELMIMEParseCFWS(reinterpret_cast<const u8*>(text.data()) + at, static_cast<u32>(text.size() - at), nullptr);
        if (text.size() - at >= 2 && text[at] == '/') {
            ++at;
            out.subtype = sToken(text, at, 0);
        }
        usable = usable && !out.subtype.empty();
    }
    if (!usable) {
        out.type = "text";
        out.subtype = "plain";
    }
    QELError error = 0;
    if (wantCharset && CaseEqual(out.type, "text")) {
        const QELMailHeaderParameter* charset = sParameter(header, "charset");
        if (charset && !charset->value.empty())
            out.charset = charset->value;
        else if (CaseEqual(out.subtype, "html"))
            out.charset = sHTMLCharset(part, &error).value_or("ISO-8859-1");
        else
            out.charset = "US-ASCII";
    }
    if (!error && wantBoundary && CaseEqual(out.type, "multipart")) {
        const QELMailHeaderParameter* boundary = sParameter(header, "boundary");
        if (boundary != nullptr) {
            out.boundary = boundary->value;
        } else {
            std::string pieces;
            if (QELError err = QELMailRFC2231Boundary(header->parameters.get(), nullptr, pieces))
                return err;
            if (pieces.empty())
                return QELProxyLogResult(kQELError_ParameterAbsent, "QELMailParsePartContentType boundary");
            out.boundary = std::move(pieces);
        }
    }
    if (!error && wantName) {
        char* name = nullptr;
        error = QELMailDecodeHeaderParameter(header->parameters.get(), nullptr, "name", &name, nullptr);
        if (name) {
            out.name = name;
            QELMailCleanFileName(*out.name);
        }
        std::free(name);
    }
    return error;
}

char* sDup(const OptionalText& text, QELError* error)
{
    if (!text)
        return nullptr;
    char* copy = StrDup(text->c_str());
    if (copy == nullptr)
        *error = kQELError_OutOfMemory;
    return copy;
}

QELError sDecode(QELMailHeader* header, const char* name, OptionalText& out)
{
    out.reset();
    if (header == nullptr)
        return 0;
    char* value = nullptr;
    const QELError error = QELMailDecodeHeaderParameter(header->parameters.get(), nullptr, name, &value, nullptr);
    const std::unique_ptr<char, decltype(&std::free)> owned(value, &std::free);
    if (value)
        out = value;
    return error;
}

std::string sTrimmed(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

struct Disposition {
    bool isAttachment = false;
    bool dispositionIsAttachment = false;
    OptionalText fileName;
};

// The attachment rule: an "attachment" disposition, an "inline" one with a
// file name, or a Content-Type name parameter.
QELError sDisposition(QELMailPart* part, bool wantName, Disposition& out)
{
    QELMailHeader* disposition = QELMailPeekHeader(part->headers.get(), "Content-Disposition", 0, nullptr);
    QELMailHeader* contentType = QELMailPeekHeader(part->headers.get(), "Content-Type", 0, nullptr);
    QELError error = 0;
    if (disposition) {
        const std::string value = sTrimmed(disposition->value);
        if (CaseEqual(value, "attachment")) {
            out.isAttachment = out.dispositionIsAttachment = true;
            error = sDecode(disposition, "filename", out.fileName);
        } else if (CaseEqual(value, "inline")) {
            error = sDecode(disposition, "filename", out.fileName);
            out.isAttachment = out.fileName.has_value();
        }
    }
    if (!error && wantName && out.isAttachment && !out.fileName)
        error = sDecode(contentType, "name", out.fileName);
    if (!error && !out.isAttachment) {
        error = sDecode(contentType, "name", out.fileName);
        out.isAttachment = out.fileName.has_value();
    }
    return error;
}

// A new boundary rewrites every delimiter of the multipart.
QELError sSetBoundary(QELMailPart* part, const std::string& boundary)
{
    if (part->multipart.boundary == boundary)
        return 0;
    part->multipart.boundary = boundary;
    QELError error = 0;
    for (auto& child : part->multipart.children) {
        child->delimiter.Clear();
        if (!error)
            error = AppendText(child->delimiter, "\r\n--" + boundary + "\r\n");
    }
    part->multipart.closingDelimiter.Clear();
    if (!error)
        error = AppendText(part->multipart.closingDelimiter, "\r\n--" + boundary + "--\r\n");
    QELMailPartChangedInt(part, false, true);
    return error;
}

QELError sRefreshContentType(QELMailPart* part)
{
    ContentType parsed;
    QELMailHeader* header = QELMailPeekHeader(part->headers.get(), "Content-Type", 0, nullptr);
    QELError error = sParse(part, header, true, true, false, true, parsed);
    if (error)
        return error;
    part->type = parsed.type;
    part->subtype = parsed.subtype;
    if (parsed.charset) {
        if (QELMailIsTextLeafInt(part))
            part->leaf.charset = parsed.charset;
    } else if (parsed.boundary && part->kind == kQELMailPartMultipart) {
        error = sSetBoundary(part, *parsed.boundary);
    }
    return error;
}

bool sIsToken(const char* text)
{
    if (text == nullptr || *text == '\0')
        return false;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 33 || c > 126 || std::strchr("()<>@,;:\\\"/[]?=", c))
            return false;
    }
    return true;
}

// ";\r\n\t<name>=" and the value through the parameter routine, quoted.
QELError sAppendParameterText(std::string& text, const char* name, const char* value)
{
    if (value == nullptr)
        return 0;
    std::string formatted;
    const QELError error = QELMailFormatParameterValueInt(value, 1, formatted);
    if (!error)
        text += std::string(";\r\n\t") + name + "=" + formatted;
    return error;
}

QELError sAddHeaderText(QELContext* context, QELMailPart* part, const std::string& text)
{
    return QELMailAddHeadersFromData(context, part->headers.get(), reinterpret_cast<const u8*>(text.data()),
                                     static_cast<u32>(text.size()), 0, 1);
}

} // namespace

QELError QELMailPartHeaderChanged(QELMailPart* part, const char* headerName)
{
    if (part == nullptr)
        return 0;
    return Guard([&]() -> QELError {
        QELMailInvalidatePartCache(part);
        if (headerName == nullptr || StrCaseEqual(headerName, "Content-Type")) {
            if (QELError error = sRefreshContentType(part))
                return error;
        }
        if (headerName == nullptr || StrCaseEqual(headerName, "Content-Transfer-Encoding")) {
            const char* encoding = QELMailPeekHeaderValue(part->headers.get(), "Content-Transfer-Encoding");
            part->transferEncoding = encoding ? encoding : "7bit";
        }
        if (headerName && !StrCaseEqual(headerName, "Content-Disposition") &&
            !StrCaseEqual(headerName, "Content-Type"))
            return QELError{0};
        Disposition disposition;
        if (QELError error = sDisposition(part, true, disposition))
            return error;
        if (disposition.dispositionIsAttachment)
            part->attachment = 1;
        else if (!disposition.isAttachment)
            part->attachment = 0;
        else
            part->attachment = !(CaseEqual(part->type, "text") && CaseEqual(part->subtype, "calendar"));
        part->fileName = disposition.fileName;
        if (part->fileName)
            QELMailCleanFileName(*part->fileName);  // a name, never a path
        return QELError{0};
    });
}

QELError QELMailParsePartContentTypeHeader(QELMailPart* part, QELMailHeader* contentType, char** type,
                                           char** subtype, char** charset, char** name, char** boundary)
{
    for (char** out : {type, subtype, charset, name, boundary}) {
        if (out)
            *out = nullptr;
    }
    return Guard([&]() -> QELError {
        ContentType parsed;
        QELError error = sParse(part, contentType, subtype != nullptr, charset != nullptr, name != nullptr,
                                boundary != nullptr, parsed);
        if (error)
            return error;
        char* made[5] = {type ? sDup(parsed.type, &error) : nullptr,
                         subtype ? sDup(parsed.subtype, &error) : nullptr,
                         charset ? sDup(parsed.charset, &error) : nullptr,
                         name ? sDup(parsed.name, &error) : nullptr,
                         boundary ? sDup(parsed.boundary, &error) : nullptr};
        char** outs[5] = {type, subtype, charset, name, boundary};
        for (int i = 0; i < 5; ++i) {
            if (error)
                std::free(made[i]);
            else if (outs[i])
                *outs[i] = made[i];
        }
        return error;
    });
}

QELError QELMailParsePartContentType(QELMailPart* part, char** type, char** subtype, char** charset,
                                     char** name, char** boundary)
{
    QELMailHeader* header = part ? QELMailPeekHeader(part->headers.get(), "Content-Type", 0, nullptr) : nullptr;
    return QELMailParsePartContentTypeHeader(part, header, type, subtype, charset, name, boundary);
}

u32 QELMailIsPartAttachment(QELMailPart* part)
{
    if (part == nullptr)
        return 0;
    Disposition disposition;
    return Guard([&]() -> QELError { return sDisposition(part, false, disposition); }) == 0 && disposition.isAttachment;
}

QELError QELMailSetPartContentTypeHeader(QELContext* context, QELMailPart* part, const char* type,
                                         const char* subtype, const char* charset, const char* name,
                                         const char* boundary)
{
    if (part == nullptr || !sIsToken(type) || (subtype && !sIsToken(subtype)))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetPartContentTypeHeader bad parameters");
    return Guard([&]() -> QELError {
        std::string text = std::string("Content-Type: ") + type;
        if (subtype)
            text += std::string("/") + subtype;
        QELError error = sAppendParameterText(text, "charset", charset);
        if (!error)
            error = sAppendParameterText(text, "name", name);
        if (!error)
            error = sAppendParameterText(text, "boundary", boundary);
        text += "\r\n\r\n";
        return error ? error : sAddHeaderText(context, part, text);
    });
}

QELError QELMailPeekPartContentTypeHeader(QELContext* context, QELMailPart* part, QELMailHeader** header)
{
    if (header)
        *header = nullptr;
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailPeekPartContentTypeHeader null part");
    return Guard([&]() -> QELError {
        QELMailHeader* found = QELMailPeekHeader(part->headers.get(), "Content-Type", 0, nullptr);
        if (found == nullptr) {
            std::string text = "Content-Type: " + part->type + "/" + part->subtype;
            QELError error = 0;
            if (QELMailIsTextLeafInt(part) && part->leaf.charset)
                error = sAppendParameterText(text, "charset", part->leaf.charset->c_str());
            else if (part->kind == kQELMailPartMultipart)
                error = sAppendParameterText(text, "boundary", part->multipart.boundary.c_str());
            if (!error && part->attachment && part->fileName)
                error = sAppendParameterText(text, "name", part->fileName->c_str());
            text += "\r\n\r\n";
            if (!error)
                error = sAddHeaderText(context, part, text);
            if (error)
                return error;
            found = QELMailPeekHeader(part->headers.get(), "Content-Type", 0, nullptr);
            if (found == nullptr)
                return QELProxyLogResult(kQELError_Unknown, "QELMailPeekPartContentTypeHeader missing");
        }
        if (header)
            *header = found;
        return QELError{0};
    });
}

QELError QELMailSetPartCharsetHeader(QELContext* context, QELMailPart* part, const char* charset)
{
    QELMailHeader* header = nullptr;
    QELError error = QELMailPeekPartContentTypeHeader(context, part, &header);
    if (!error && charset)
        error = QELMailSetHeaderParameter(header, "charset", charset, 0, 1);
    return error;
}

QELError QELMailSetPartTransferEncodingHeader(QELContext* context, QELMailPart* part, const char* encoding)
{
    if (part == nullptr || (encoding && !sIsToken(encoding)))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetPartTransferEncodingHeader bad parameters");
    if (encoding && CaseEqual(part->transferEncoding, encoding))
        return 0;
    return Guard([&]() -> QELError {
        QELError error = 0;
        if (encoding)
            error = sAddHeaderText(context, part, std::string("Content-Transfer-Encoding: ") + encoding + "\r\n\r\n");
        else
            QELMailDeleteHeader(part->headers.get(), "Content-Transfer-Encoding");
        if (!encoding)
            part->transferEncoding = "7bit";
        QELMailInvalidatePartCache(part);
        return error;
    });
}

QELError sGetMailMIMEPartContentDispositionHeader(QELContext* context, QELMailPart* part,
                                                  QELMailHeader** header, u8 create)
{
    if (header)
        *header = nullptr;
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "sGetMailMIMEPartContentDispositionHeader null part");
    return Guard([&]() -> QELError {
        QELMailHeader* found = QELMailPeekHeader(part->headers.get(), "Content-Disposition", 0, nullptr);
        if (found == nullptr && create) {
            std::string text = std::string("Content-Disposition: ") + (part->attachment ? "attachment" : "inline");
            QELError error = part->fileName ? sAppendParameterText(text, "filename", part->fileName->c_str()) : 0;
            text += "\r\n\r\n";
            if (!error)
                error = sAddHeaderText(context, part, text);
            if (error)
                return error;
            found = QELMailPeekHeader(part->headers.get(), "Content-Disposition", 0, nullptr);
            if (found == nullptr)
                return QELProxyLogResult(kQELError_Unknown, "sGetMailMIMEPartContentDispositionHeader missing");
        }
        if (header)
            *header = found;
        return QELError{0};
    });
}
