// Parameters of Content-Type and Content-Disposition fields: parsing and
// the accessors of the parameter records.
#include "mail/mime/header_parameter_decoder.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_parameters_internal.h"
#include "mail/mime/mime_records.h"
#include "mail/mime/mime_view_support.h"
#include "mail/grammar/rfc5322_char_classes.h"
#include "mail/grammar/rfc5322_grammar.h"

#include "core/log/logging.h"
#include "core/text/string_utils.h"

#include <cstring>

using namespace qelmime;

namespace {

u32 sCFWS(const u8* at, const u8* end)
{
    return QELMIMEParseCFWS(at, static_cast<u32>(end - at), nullptr);
}

// Reads the value at `at`: a token, else a quoted string, else nothing ("").
QELError sReadValue(QELMIMEHeaderFieldParameter* parameter, const u8*& at, const u8* end)
{
    QELMIMEParserToken token = kQELMIMEParserTokenInit;
    const QELMIMEParserTokenOwner owner(token);
    const u32 length = static_cast<u32>(end - at);
    u32 matched = QELMIMEParseToken(at, length, 0, &token);
    if (matched == 0)
        matched = QELMIMEParseQuoted_String(at, length, &token);
    const QELError error = token.error;
    if (error == 0)
        parameter->valueString.assign(token.text ? token.text : "", token.length);
    parameter->value = at;
    at += matched;
    return error;
}

// One parameter from `at`; *done is set when only a trailing ';' was left.
QELError sParseOne(QELMIMEHeaderField* field, const u8*& at, const u8* end,
                   std::unique_ptr<QELMIMEHeaderFieldParameter>& out, bool* done)
{
    auto parameter = std::make_unique<QELMIMEHeaderFieldParameter>();
    parameter->field = field;
    parameter->rawStart = at;
    if (*at == ';')
        ++at;
    at += sCFWS(at, end);
    if (at >= end) {
        *done = true;
        return 0;
    }
    const u32 nameLength = QELMIMEParseToken(at, static_cast<u32>(end - at), 0, nullptr);
    if (nameLength == 0)
        return QELProxyLogResult(kQELError_NamedGroupMissing, "QELMIMEParseParameters name");
    parameter->name = at;
    parameter->nameLength = nameLength;
    parameter->nameString.assign(reinterpret_cast<const char*>(at), nameLength);
    at += nameLength;
    at += sCFWS(at, end);
    if (at >= end || *at != '=')
        return QELProxyLogResult(kQELError_MalformedField, "QELMIMEParseParameters =");
    ++at;
    at += sCFWS(at, end);
    const QELError error = sReadValue(parameter.get(), at, end);
    if (error)
        return error;
    at += sCFWS(at, end);
    parameter->rawLength = static_cast<u32>(at - parameter->rawStart);
    parameter->valueLength = static_cast<u32>(at - parameter->value);
    out = std::move(parameter);
    return 0;
}

QELError sParseAll(QELMIMEHeaderField* field, const u8* at, const u8* end,
                   std::vector<std::unique_ptr<QELMIMEHeaderFieldParameter>>& made)
{
    // A parameter may be written without its ';' when it starts with a
    // letter and an '=' follows somewhere.
    const u8* lastEquals =
        at < end ? static_cast<const u8*>(memrchr(at, '=', static_cast<size_t>(end - at))) : nullptr;
    while (at < end && (*at == ';' || (IsAlpha(*at) && lastEquals != nullptr && lastEquals > at))) {
        std::unique_ptr<QELMIMEHeaderFieldParameter> parameter;
        bool done = false;
        const QELError error = sParseOne(field, at, end, parameter, &done);
        if (error)
            return error;
        if (done)
            break;
        made.push_back(std::move(parameter));
    }
    return 0;
}

} // namespace

QELError QELMIMEParseHeaderFieldParametersInt(QELMIMEHeaderField* field, const u8* at, const u8* end,
                                              bool newestFirst)
{
    return GuardAlloc([&] {
        std::vector<std::unique_ptr<QELMIMEHeaderFieldParameter>> made;
        const QELError error = sParseAll(field, at, end, made);
        if (error)
            return error;
        field->parameters.reserve(made.size());
        QELMIMEHeaderFieldParameter* head = nullptr;
        for (size_t i = 0; i < made.size(); ++i) {
            // In order: link each to its successor; newest first: to its predecessor.
            QELMIMEHeaderFieldParameter* current = made[i].get();
            if (newestFirst) {
                current->next = head;
                head = current;
            } else if (i + 1 < made.size()) {
                current->next = made[i + 1].get();
            }
        }
        field->firstParameter = newestFirst ? head : (made.empty() ? nullptr : made.front().get());
        for (auto& parameter : made)
            field->parameters.push_back(std::move(parameter));
        return QELError{0};
    });
}

QELError QELMIMEHeaderFieldParameterPeekNextHeaderFieldParameter(
    const QELMIMEHeaderFieldParameter* parameter, QELMIMEHeaderFieldParameter** next)
{
    SetOut(next, nullptr);
    if (parameter == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldParameterPeekNext null");
    SetOut(next, parameter->next);
    return 0;
}

QELError QELMIMEHeaderFieldParameterPeekHeaderField(const QELMIMEHeaderFieldParameter* parameter,
                                                    QELMIMEHeaderField** field)
{
    SetOut(field, nullptr);
    if (parameter == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldParameterPeekHeaderField null");
    SetOut(field, parameter->field);
    return 0;
}

namespace {

QELError sPeekRange(const QELMIMEHeaderFieldParameter* parameter, const u8* (*pick)(const QELMIMEHeaderFieldParameter*, u32*),
                    const u8** data, u32* length)
{
    SetOut(data, nullptr);
    SetOut(length, 0u);
    if (parameter == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldParameterPeek null parameter");
    u32 size = 0;
    const u8* start = pick(parameter, &size);
    SetOut(data, start);
    SetOut(length, size);
    return 0;
}

} // namespace

QELError QELMIMEHeaderFieldParameterPeekData(const QELMIMEHeaderFieldParameter* parameter,
                                             const u8** data, u32* length)
{
    return sPeekRange(parameter, [](const QELMIMEHeaderFieldParameter* p, u32* n) {
        *n = p->rawLength;
        return p->rawStart;
    }, data, length);
}

QELError QELMIMEHeaderFieldParameterPeekNameData(const QELMIMEHeaderFieldParameter* parameter,
                                                 const u8** data, u32* length)
{
    return sPeekRange(parameter, [](const QELMIMEHeaderFieldParameter* p, u32* n) {
        *n = p->nameLength;
        return p->name;
    }, data, length);
}

QELError QELMIMEHeaderFieldParameterPeekValueData(const QELMIMEHeaderFieldParameter* parameter,
                                                  const u8** data, u32* length)
{
    return sPeekRange(parameter, [](const QELMIMEHeaderFieldParameter* p, u32* n) {
        *n = p->valueLength;
        return p->value;
    }, data, length);
}

QELError QELMIMEHeaderFieldParameterPeekNameAndValue(const QELMIMEHeaderFieldParameter* parameter,
                                                     const char** name, const char** value)
{
    SetOut(name, nullptr);
    SetOut(value, nullptr);
    if (parameter == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldParameterPeekNameAndValue null");
    SetOut(name, parameter->nameString.c_str());
    SetOut(value, parameter->valueString.c_str());
    return 0;
}

QELError QELMIMEHeaderFieldParameterPeekName(const QELMIMEHeaderFieldParameter* parameter,
                                             const char** name)
{
    return QELMIMEHeaderFieldParameterPeekNameAndValue(parameter, name, nullptr);
}

QELError QELMIMEHeaderFieldParameterPeekValue(const QELMIMEHeaderFieldParameter* parameter,
                                              const char** value)
{
    return QELMIMEHeaderFieldParameterPeekNameAndValue(parameter, nullptr, value);
}

const char* QELMIMEPeekHeaderFieldParameterValue(const QELMIMEHeaderFieldParameter* first,
                                                 const char* name)
{
    for (; first != nullptr; first = first->next) {
        if (StrCaseEqual(first->nameString.c_str(), name))
            return first->valueString.c_str();
    }
    return nullptr;
}

QELError QELMIMEDecodeMIMEHeaderFieldParameter(QELMIMEHeaderFieldParameter* first, const char* name,
                                               char** value, char** language)
{
    return QELMailDecodeHeaderParameter(nullptr, first, name, value, language);
}
