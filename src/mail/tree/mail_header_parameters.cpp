// Parameters of editable headers: look-up, setting, deleting, and the one
// routine through which every parameter value is written.
#include "mail/mime/header_parameter_decoder.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/codec/rfc2047.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace qelmail;

namespace {

bool sIsTSpecial(unsigned char c)
{
    return std::strchr("()<>@,;:\\\"[]?=", c) != nullptr;
}

// A value that can stand unquoted: printable ASCII without the MIME
// specials ('/' is read as part of a value token and may stay).
bool sIsPlainValue(std::string_view value)
{
    if (value.empty())
        return false;
    for (unsigned char c : value) {
        if (c < 33 || c > 126 || sIsTSpecial(c))
            return false;
    }
    return true;
}

bool sIsTokenName(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 33 || c > 126 || sIsTSpecial(c) || c == '/')
            return false;
    }
    return true;
}

bool sNeedsEncoding(std::string_view value)
{
    for (unsigned char c : value) {
        if (c >= 0x80 || c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// The header's part, when the header is in a part's list.
QELMailPart* sOwningPart(const QELMailHeaderParameters* list)
{
    return list && list->header && list->header->list ? list->header->list->part : nullptr;
}

void sHeaderChanged(QELMailHeader* header)
{
    if (header == nullptr)
        return;
    header->exact.Drop();
    QELMailHeadersChangedInt(header->list);
}

// Deletes, in one pass, every parameter after `index` that the look-up
// finds under `base`: its exact name, and for "filename" and "name" also
// the RFC 2231 pieces "filename*..." and "name*..." (deleting them one by
// one would shift the rest of the list each time).
void sDropLaterUnder(QELMailHeaderParameters* list, const std::string& base, u32 index)
{
    std::string pieces;
    for (const char* family : {"filename", "name"}) {
        if (CaseEqual(base, family) || CaseStartsWith(base, std::string(family) + "*"))
            pieces = std::string(family) + "*";
    }
    auto& all = list->parameters;
    const auto from = all.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(index) + 1,
                                                             static_cast<std::ptrdiff_t>(all.size()));
    all.erase(std::remove_if(from, all.end(),
                             [&](const auto& p) {
                                 return CaseEqual(p->name, base) ||
                                        (!pieces.empty() && CaseStartsWith(p->name, pieces));
                             }),
              all.end());
}

QELError sRefresh(QELMailHeader* header)
{
    if (header == nullptr || header->list == nullptr)
        return 0;
    return QELMailPartHeaderChanged(header->list->part, header->name.c_str());
}

// Adds a parameter, replacing the first of the same name (and deleting later
// ones) unless `append` is set.
QELError sAddParameter(QELMailHeaderParameters* list, std::unique_ptr<QELMailHeaderParameter> parameter,
                       u8 append, bool tellPart)
{
    parameter->list = list;
    const std::string name = parameter->name;
    auto same = [&](const auto& p) { return CaseEqual(p->name, name); };
    auto& all = list->parameters;
    auto first = append ? all.end() : std::find_if(all.begin(), all.end(), same);
    if (first == all.end()) {
        all.push_back(std::move(parameter));
    } else {
        *first = std::move(parameter);
        const size_t index = static_cast<size_t>(first - all.begin());
        all.erase(std::remove_if(all.begin() + static_cast<std::ptrdiff_t>(index) + 1, all.end(), same), all.end());
    }
    sHeaderChanged(list->header);
    return tellPart ? sRefresh(list->header) : QELError{0};
}

} // namespace

QELError QELMailFormatParameterValueInt(const char* value, u8 quote, std::string& out)
{
    return Guard([&]() -> QELError {
        std::string text = value;
        if (sNeedsEncoding(text)) {
            // 8-bit and control bytes never reach the header raw: they go as
            // encoded words, quoted, as file names are written.
            char* encoded = nullptr;
            const QELError error = QELMailRFC2047Encode(value, &encoded, "utf-8");
            if (error)
                return error;
            text = encoded;
            std::free(encoded);
            quote = 1;
        }
        if (!quote && sIsPlainValue(text)) {
            out = text;
            return QELError{0};
        }
        out = "\"";
        for (char c : text) {
            if (c == '\\' || c == '"')
                out += '\\';
            out += c;
        }
        out += '"';
        return QELError{0};
    });
}

QELMailHeaderParameter* QELMailPeekHeaderParameter(QELMailHeaderParameters* list, const char* name,
                                                   u32 start, u32* index)
{
    if (list == nullptr || name == nullptr)
        return nullptr;
    auto find = [&](auto&& match) -> QELMailHeaderParameter* {
        for (size_t i = start; i < list->parameters.size(); ++i) {
            if (match(list->parameters[i]->name)) {
                if (index)
                    *index = static_cast<u32>(i);
                return list->parameters[i].get();
            }
        }
        return nullptr;
    };
    if (QELMailHeaderParameter* found = find([&](const std::string& n) { return CaseEqual(n, name); }))
        return found;
    for (const char* family : {"filename", "name"}) {
        const std::string pieces = std::string(family) + "*";
        if (CaseEqual(name, family) || CaseStartsWith(name, pieces))
            return find([&](const std::string& n) { return CaseStartsWith(n, pieces); });
    }
    return nullptr;
}

QELMailHeaderParameter* QELMailPeekPartHeaderParameter(QELMailPart* part, const char* headerName,
                                                       const char* parameterName)
{
    QELMailHeader* header = part ? QELMailPeekHeader(part->headers.get(), headerName, 0, nullptr) : nullptr;
    return header ? QELMailPeekHeaderParameter(header->parameters.get(), parameterName, 0, nullptr) : nullptr;
}

const char* QELMailPeekPartHeaderParameterValue(const QELMailHeaderParameter* parameter)
{
    return parameter ? parameter->value.c_str() : nullptr;
}

namespace {

// A value received as "type/subtype;" already ends with the separator: a
// second ';' would make an empty parameter that no reader accepts.
bool sEndsWithSemicolon(const QELMailBytes& bytes)
{
    const QELIOVec* v = bytes.get();
    for (u32 i = v->count; i > 0; --i) {
        const QELIOVecItem& item = v->items[i - 1];
        for (u32 k = item.length; k > 0; --k) {
            const u8 c = item.data[k - 1];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                return c == ';';
        }
    }
    return false;
}

QELError sSetHeaderParameter(QELMailHeader* header, const char* name, const char* value, u8 append, u8 quote,
                             bool tellPart)
{
    if (header == nullptr || !sIsTokenName(name) || value == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetHeaderParameter bad parameters");
    return Guard([&]() -> QELError {
        std::string valueText;
        QELError error = QELMailFormatParameterValueInt(value, quote, valueText);
        if (error)
            return error;
        std::string base = name;
        if (const size_t star = base.find('*'); star != std::string::npos && star > 0)
            base.resize(star);
        QELMailHeaderParameters* list = header->parameters.get();
        u32 index = 0;
        QELMailHeaderParameter* found = append ? nullptr : QELMailPeekHeaderParameter(list, base.c_str(), 0, &index);
        if (found == nullptr) {
            auto parameter = std::make_unique<QELMailHeaderParameter>();
            parameter->name = name;
            parameter->value = value;
            const bool separated = list->parameters.empty() && sEndsWithSemicolon(header->valueBytes);
            error = AppendText(parameter->prefixBytes, separated ? "\r\n\t" : ";\r\n\t");
            if (!error)
                error = AppendText(parameter->nameBytes, name);
            if (!error)
                error = AppendText(parameter->equalsBytes, "=");
            if (!error)
                error = AppendText(parameter->valueBytes, valueText);
            return error ? error : sAddParameter(list, std::move(parameter), append, tellPart);
        }
        found->value = value;
        if (!CaseEqual(found->name, name)) {
            found->name = name;
            found->nameBytes.Clear();
            error = AppendText(found->nameBytes, name);
        }
        found->valueBytes.Clear();
        if (!error)
            error = AppendText(found->valueBytes, valueText);
        sDropLaterUnder(list, base, index);
        sHeaderChanged(header);
        const QELError refreshed = tellPart ? sRefresh(header) : QELError{0};
        return error ? error : refreshed;
    });
}

} // namespace

QELError QELMailSetHeaderParameter(QELMailHeader* header, const char* name, const char* value,
                                   u8 append, u8 quote)
{
    return sSetHeaderParameter(header, name, value, append, quote, true);
}

QELError QELMailSetHeaderParameterQuietInt(QELMailHeader* header, const char* name, const char* value,
                                           u8 append, u8 quote)
{
    return sSetHeaderParameter(header, name, value, append, quote, false);
}

void QELMailDeleteHeaderParameterAtIndex(QELMailHeaderParameters* list, u32 index)
{
    if (list == nullptr || index >= list->parameters.size())
        return;
    QELMailInvalidatePartCache(sOwningPart(list));
    sHeaderChanged(list->header);
    list->parameters.erase(list->parameters.begin() + index);
}

QELError QELMailDecodePartHeaderParameter(QELMailHeaderParameters* list, const char* name,
                                          char** value, char** language)
{
    return QELMailDecodeHeaderParameter(list, nullptr, name, value, language);
}
