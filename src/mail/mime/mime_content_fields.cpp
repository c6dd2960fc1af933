// Content-Type, Content-Transfer-Encoding and Content-Disposition of the
// MIME views, with the defaults that decide a part's type and encoding.
#include "mail/codec/decoded_text.h"
#include "mail/mime/header_parameter_decoder.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_parameters_internal.h"
#include "mail/mime/mime_records.h"
#include "mail/mime/mime_view_support.h"
#include "mail/grammar/rfc5322_grammar.h"

#include "core/log/logging.h"
#include "core/text/string_utils.h"

#include <cstdlib>

using namespace qelmime;

namespace {

// A field's presented value as a cursor range.
struct ValueRange {
    const u8* at;
    const u8* end;
    void SkipCFWS() { at += QELMIMEParseCFWS(at, static_cast<u32>(end - at), nullptr); }
    // A MIME token; '/' ends it when `slashEnds`.
    std::string_view Token(bool slashEnds)
    {
        const u32 n = QELMIMEParseToken(at, static_cast<u32>(end - at), slashEnds ? 1 : 0, nullptr);
        std::string_view token(reinterpret_cast<const char*>(at), n);
        at += n;
        return token;
    }
};

QELError sValueOf(QELMIMEPart* part, const char* name, QELMIMEHeaderField** field, ValueRange* range)
{
    QELError error = QELMIMEPartPeekHeaderField(part, name, field);
    if (error)
        return error;
    const u8* value = nullptr;
    u32 length = 0;
    error = QELMIMEHeaderFieldPeekValueData(*field, &value, &length);
    *range = {value, value + length};
    return error;
}

QELError sParseContentType(QELMIMEPart* part)
{
    if (part->type)
        return 0;
    QELMIMEHeaderField* field = nullptr;
    ValueRange value{};
    QELError error = sValueOf(part, "Content-Type", &field, &value);
    if (error)
        return error;
    value.SkipCFWS();
    const std::string_view type = value.Token(true);
    if (type.empty())
        return QELProxyLogResult(kQELError_NamedGroupMissing, "QELMIMEPartPeekContentTypeField type");
    value.SkipCFWS();
    if (value.end - value.at < 2 || *value.at != '/')
        return QELProxyLogResult(kQELError_MalformedField, "QELMIMEPartPeekContentTypeField /");
    ++value.at;
    value.SkipCFWS();
    const std::string_view subtype = value.Token(false);
    if (subtype.empty())
        return QELProxyLogResult(kQELError_NamedGroupMissing, "QELMIMEPartPeekContentTypeField subtype");
    value.SkipCFWS();
    // Parameters attached by an earlier attempt that failed afterwards stay.
    if (field->firstParameter == nullptr && field->parameters.empty()) {
        error = QELMIMEParseHeaderFieldParametersInt(field, value.at, value.end, false);
        if (error)
            return QELProxyLogResult(error, "QELMIMEPartPeekContentTypeField parameters");
    }
    return GuardAlloc([&] {
        std::string typeString(type);
        std::string subtypeString(subtype);
        part->type = std::move(typeString);
        part->subtype = std::move(subtypeString);
        part->contentTypeField = field;
        return QELError{0};
    });
}

QELError sParseContentDisposition(QELMIMEPart* part)
{
    if (part->disposition)
        return 0;
    QELMIMEHeaderField* field = nullptr;
    ValueRange value{};
    QELError error = sValueOf(part, "Content-Disposition", &field, &value);
    if (error)
        return error;
    value.SkipCFWS();
    const std::string_view disposition = value.Token(false);
    if (disposition.empty())
        return QELProxyLogResult(kQELError_NamedGroupMissing, "QELMIMEPartPeekContentDispositionField type");
    value.SkipCFWS();
    if (field->firstParameter == nullptr && field->parameters.empty()) {
        error = QELMIMEParseHeaderFieldParametersInt(field, value.at, value.end, true);
        if (error)
            return QELProxyLogResult(error, "QELMIMEPartPeekContentDispositionField parameters");
    }
    return GuardAlloc([&] {
        part->disposition.emplace(disposition);
        part->dispositionField = field;
        return QELError{0};
    });
}

QELError sParseTransferEncoding(QELMIMEPart* part)
{
    if (part->encoding)
        return 0;
    QELMIMEHeaderField* field = nullptr;
    ValueRange value{};
    const QELError error = sValueOf(part, "Content-Transfer-Encoding", &field, &value);
    if (error)
        return error;
    value.SkipCFWS();
    const std::string_view encoding = value.Token(false);
    if (encoding.empty())
        return QELProxyLogResult(kQELError_NamedGroupMissing, "QELMIMEPartPeekContentTransferEncoding");
    return GuardAlloc([&] {
        part->encoding.emplace(encoding);
        return QELError{0};
    });
}

QELError sFindParameter(QELMIMEHeaderFieldParameter* first, const char* name,
                        QELMIMEHeaderFieldParameter** parameter, const char** value)
{
    for (QELMIMEHeaderFieldParameter* p = first; p; p = p->next) {
        if (StrCaseEqual(p->nameString.c_str(), name)) {
            SetOut(parameter, p);
            SetOut(value, p->valueString.c_str());
            return 0;
        }
    }
    return kQELError_ParameterAbsent;
}

// Decodes a parameter; a result of nothing counts as absent.
QELError sDecode(QELMIMEHeaderFieldParameter* first, const char* name, char** value)
{
    char* decoded = nullptr;
    QELError error = first ? QELMailDecodeHeaderParameter(nullptr, first, name, &decoded, nullptr)
                           : kQELError_ParameterAbsent;
    if (error == 0 && decoded == nullptr)
        error = kQELError_ParameterAbsent;
    if (error == 0 && value) {
        *value = decoded;
        return 0;
    }
    std::free(decoded);
    return error;
}

bool sIsKnownEncoding(const char* encoding)
{
    for (const char* known : {"quoted-printable", "base64", "7bit", "8bit", "binary"}) {
        if (StrCaseEqual(encoding, known))
            return true;
    }
    return false;
}

// Type and subtype by the Content-Type field with its defaults. A parent is
// asked only whether it is multipart/digest; a parent always has its
// Content-Type parsed, so this goes at most one level up.
QELError sTypeAndEncoding(QELMIMEPart* part, bool askParent, const char** type, const char** subtype,
                          const char** encoding)
{
    QELError error = sParseTransferEncoding(part);
    if (error && error != kQELError_MatchNotFound)
        return error;
    *encoding = error ? "7bit" : part->encoding->c_str();
    if (!sIsKnownEncoding(*encoding)) {
        *type = "application";
        *subtype = "octet-stream";
        return 0;
    }
    error = sParseContentType(part);
    if (error == 0) {
        *type = part->type->c_str();
        *subtype = part->subtype->c_str();
        return 0;
    }
    if (error != kQELError_MatchNotFound)
        return error;
    *type = "text";
    *subtype = "plain";
    if (askParent && part->parent != nullptr) {
        const char* parentType = nullptr;
        const char* parentSubtype = nullptr;
        const char* parentEncoding = nullptr;
        error = sTypeAndEncoding(part->parent, false, &parentType, &parentSubtype, &parentEncoding);
        if (error)
            return error;
        if (StrCaseEqual(parentType, "multipart") && StrCaseEqual(parentSubtype, "digest")) {
            *type = "message";
            *subtype = "rfc822";
        }
    }
    return 0;
}

} // namespace

QELError QELMIMEPartPeekContentTransferEncoding(QELMIMEPart* part, const char** encoding)
{
    SetOut(encoding, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekContentTransferEncoding null part");
    const QELError error = sParseTransferEncoding(part);
    if (error == 0)
        SetOut(encoding, part->encoding->c_str());
    return error;
}

QELError QELMIMEPartPeekContentTypeField(QELMIMEPart* part, QELMIMEHeaderField** field,
                                         const char** type, const char** subtype)
{
    SetOut(field, nullptr);
    SetOut(type, nullptr);
    SetOut(subtype, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekContentTypeField null part");
    const QELError error = sParseContentType(part);
    if (error)
        return error;
    SetOut(field, part->contentTypeField);
    SetOut(type, part->type->c_str());
    SetOut(subtype, part->subtype->c_str());
    return 0;
}

QELError QELMIMEPartPeekContentTypeParameters(QELMIMEPart* part, QELMIMEHeaderFieldParameter** first)
{
    SetOut(first, nullptr);
    QELMIMEHeaderField* field = nullptr;
    const QELError error = QELMIMEPartPeekContentTypeField(part, &field, nullptr, nullptr);
    if (error)
        return error;
    SetOut(first, field->firstParameter);
    return 0;
}

QELError QELMIMEPartPeekContentTypeParameterValue(QELMIMEPart* part, const char* name,
                                                  QELMIMEHeaderFieldParameter** parameter,
                                                  const char** value)
{
    SetOut(parameter, nullptr);
    SetOut(value, nullptr);
    if (name == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekContentTypeParameterValue name");
    QELMIMEHeaderFieldParameter* first = nullptr;
    const QELError error = QELMIMEPartPeekContentTypeParameters(part, &first);
    if (error)
        return error;
    return sFindParameter(first, name, parameter, value);
}

QELError QELMIMEPartDecodeContentTypeParameterValue(QELMIMEPart* part, const char* name, char** value)
{
    SetOut(value, nullptr);
    if (name == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartDecodeContentTypeParameterValue name");
    QELMIMEHeaderFieldParameter* first = nullptr;
    const QELError error = QELMIMEPartPeekContentTypeParameters(part, &first);
    if (error)
        return error;
    return sDecode(first, name, value);
}

QELError QELMIMEPartPeekContentDispositionField(QELMIMEPart* part, QELMIMEHeaderField** field,
                                                const char** disposition)
{
    SetOut(field, nullptr);
    SetOut(disposition, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekContentDispositionField null part");
    const QELError error = sParseContentDisposition(part);
    if (error)
        return error;
    SetOut(field, part->dispositionField);
    SetOut(disposition, part->disposition->c_str());
    return 0;
}

QELError QELMIMEPartPeekContentDispositionParameters(QELMIMEPart* part,
                                                     QELMIMEHeaderFieldParameter** first)
{
    SetOut(first, nullptr);
    QELMIMEHeaderField* field = nullptr;
    const QELError error = QELMIMEPartPeekContentDispositionField(part, &field, nullptr);
    if (error)
        return error;
    SetOut(first, field->firstParameter);
    return 0;
}

QELError QELMIMEPartPeekContentDispositionParameterValue(QELMIMEPart* part, const char* name,
                                                         QELMIMEHeaderFieldParameter** parameter,
                                                         const char** value)
{
    SetOut(parameter, nullptr);
    SetOut(value, nullptr);
    if (name == nullptr)
        return QELProxyLogResult(kQELError_BadParameters,
                                 "QELMIMEPartPeekContentDispositionParameterValue name");
    QELMIMEHeaderFieldParameter* first = nullptr;
    const QELError error = QELMIMEPartPeekContentDispositionParameters(part, &first);
    if (error)
        return error;
    return sFindParameter(first, name, parameter, value);
}

QELError QELMIMEPartDecodeContentDispositionParameterValue(QELMIMEPart* part, const char* name,
                                                           char** value)
{
    SetOut(value, nullptr);
    if (name == nullptr)
        return QELProxyLogResult(kQELError_BadParameters,
                                 "QELMIMEPartDecodeContentDispositionParameterValue name");
    QELMIMEHeaderFieldParameter* first = nullptr;
    const QELError error = QELMIMEPartPeekContentDispositionParameters(part, &first);
    if (error)
        return error;
    return sDecode(first, name, value);
}

QELError QELMIMEPartPeekTypeAndEncoding(QELMIMEPart* part, const char** type, const char** subtype,
                                        const char** encoding)
{
    SetOut(type, nullptr);
    SetOut(subtype, nullptr);
    SetOut(encoding, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekTypeAndEncoding null part");
    const char* t = nullptr;
    const char* s = nullptr;
    const char* e = nullptr;
    const QELError error = sTypeAndEncoding(part, true, &t, &s, &e);
    if (error)
        return error;
    SetOut(type, t);
    SetOut(subtype, s);
    SetOut(encoding, e);
    return 0;
}

QELError QELMIMEPartGetDispositionAndFilename(QELMIMEPart* part, const char** disposition,
                                              char** filename)
{
    SetOut(disposition, nullptr);
    SetOut(filename, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartGetDispositionAndFilename null part");
    const char* type = nullptr;
    QELError error = QELMIMEPartPeekContentDispositionField(part, nullptr, &type);
    char* name = nullptr;
    if (error == kQELError_MatchNotFound) {
        type = "inline";
        error = 0;
    } else if (error == 0 && filename) {
        QELMIMEPartDecodeContentDispositionParameterValue(part, "filename", &name);
    }
    if (filename && name == nullptr)
        QELMIMEPartDecodeContentTypeParameterValue(part, "name", &name);
    QELMailCleanFileNameInPlace(name);  // a name, never a path
    SetOut(filename, name);
    if (error)
        return error;
    SetOut(disposition, type);
    return 0;
}
