// Parameter values as RFC 2231 pieces (name*0*=utf-8'en'%E2%82%AC, name*1=...)
// or RFC 2047 words, decoded into UTF-8.
#include "mail/codec/charset_convert.h"
#include "mail/codec/decoded_text.h"
#include "mail/mime/header_parameter_decoder.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/mime/mime_records.h"
#include "mail/codec/rfc2047.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_journal.h"
#include "core/text/string_utils.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace qelmail;

namespace {

constexpr u32 kMaxPieces = 1000;

struct Parameter {
    std::string_view name;
    std::string_view value;
};

enum class Form { Plain = 0, Encoded = 1, Star = 2 };  // preference for one index

struct Piece {
    std::string_view value;
    Form form = Form::Plain;
    bool found = false;
};

std::vector<Parameter> sParameters(QELMailHeaderParameters* list, QELMIMEHeaderFieldParameter* view)
{
    std::vector<Parameter> out;
    if (list) {
        for (const auto& p : list->parameters)
            out.push_back({p->name, p->value});
    }
    for (; view; view = view->next)
        out.push_back({view->nameString, view->valueString});
    return out;
}

// The piece index and form of a name "<base>*<n>", "<base>*<n>*" or
// "<base>*" (n in decimal as printed, below the piece limit).
bool sParsePieceName(std::string_view name, std::string_view base, u32* index, Form* form)
{
    if (!CaseStartsWith(name, base) || name.size() <= base.size() || name[base.size()] != '*')
        return false;
    std::string_view rest = name.substr(base.size() + 1);
    if (rest.empty()) {
        *index = 0;
        *form = Form::Star;
        return true;
    }
    bool encoded = rest.back() == '*';
    if (encoded)
        rest.remove_suffix(1);
    if (rest.empty() || rest.size() > 3 || (rest.size() > 1 && rest[0] == '0'))
        return false;
    u32 n = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<u32>(c - '0');
    }
    if (n >= kMaxPieces)
        return false;
    *index = n;
    *form = encoded ? Form::Encoded : Form::Plain;
    return true;
}

// Every piece of the parameter, found in one pass over the parameters: for
// each index the plain form before the encoded one, and the first of each.
std::vector<Piece> sCollectPieces(const std::vector<Parameter>& parameters, std::string_view base)
{
    std::vector<Piece> pieces;
    for (const Parameter& p : parameters) {
        u32 index = 0;
        Form form = Form::Plain;
        if (!sParsePieceName(p.name, base, &index, &form))
            continue;
        if (pieces.size() <= index)
            pieces.resize(index + 1);
        Piece& slot = pieces[index];
        if (!slot.found || form < slot.form)
            slot = Piece{p.value, form, true};
    }
    size_t run = 0;
    while (run < pieces.size() && pieces[run].found)
        ++run;
    pieces.resize(run);
    return pieces;
}

int sHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void sPercentDecode(std::string_view text, std::string& out)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%' && i + 2 < text.size()) {
            const int high = sHex(text[i + 1]), low = sHex(text[i + 2]);
            if (high >= 0 && low >= 0)
                out += static_cast<char>(high * 16 + low);
            i += 3;
            continue;
        }
        if (c >= 32 && c < 128 && std::strchr("*'%()<>@,;:\\/[]?\"", c) == nullptr)
            out += static_cast<char>(c);
        ++i;
    }
}

struct Decoded {
    std::string bytes;
    std::optional<std::string> charset;
    std::string language;
};

void sJoinPieces(const std::vector<Piece>& pieces, Decoded& out)
{
    for (size_t n = 0; n < pieces.size(); ++n) {
        std::string_view text = pieces[n].value;
        if (pieces[n].form == Form::Plain) {
            for (char c : text) {
                if (c != '"')
                    out.bytes += c;
            }
            continue;
        }
        if (n == 0) {
            const size_t first = text.find('\'');
            const size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
            if (second != std::string_view::npos) {
                out.charset = std::string(text.substr(0, first));
                out.language = std::string(text.substr(first + 1, second - first - 1));
                text.remove_prefix(second + 1);
            }
        }
        sPercentDecode(text, out.bytes);
    }
}

// Text labelled utf-8 (or unlabelled) keeps its well-formed UTF-8; every
// other charset, us-ascii too, goes through the converter, which drops what
// it cannot read.
QELError sToUTF8(Decoded& decoded, std::string& value)
{
    if (!decoded.charset || decoded.charset->empty() || CaseEqual(*decoded.charset, "utf-8")) {
        value = std::move(decoded.bytes);
        QELMailDropInvalidUTF8(value);
        return 0;
    }
    const std::string& charset = *decoded.charset;
    u8* converted = nullptr;
    u32 length = 0;
    const QELError error = QELMailConvertCharacters(charset.c_str(), "utf-8",
                                                    reinterpret_cast<const u8*>(decoded.bytes.data()),
                                                    static_cast<u32>(decoded.bytes.size()), &converted,
                                                    &length, 1);
    if (error == kQELError_CharsetConversion) {
        value.clear();
        return 0;
    }
    if (error)
        return error;
    value.assign(reinterpret_cast<char*>(converted), length);
    std::free(converted);
    QELMailDropInvalidUTF8(value);
    return 0;
}

char* sHandOut(const std::string& text)
{
    return static_cast<char*>(buffdup(text.c_str(), static_cast<u32>(text.size() + 1)));
}

// A value under the parameter's plain name, read as RFC 2047 words. A NUL
// in it would cut the text before decoding, and quoted pairs may have made
// CR or LF: both are cleaned before and after.
QELError sDecodeWords(std::string_view raw, char** value)
{
    std::string text(raw);
    QELMailCleanDecodedText(text);
    char* words = nullptr;
    if (QELError error = QELMailRFC2047Decode(text.c_str(), &words))
        return error;
    text = words;
    std::free(words);
    QELMailDropInvalidUTF8(text);
    QELMailCleanDecodedText(text);
    *value = sHandOut(text);
    return *value ? 0 : kQELError_OutOfMemory;
}

// RFC 2046's bchars.
bool sUsableBoundary(std::string_view text)
{
    if (text.empty() || text.size() > 70 || text.back() == ' ')
        return false;
    for (const char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::strchr("'()+_,-./:=? ", c) == nullptr)
            return false;
    }
    return true;
}

} // namespace

QELError QELMailRFC2231Boundary(QELMailHeaderParameters* list, QELMIMEHeaderFieldParameter* viewParameter,
                                std::string& boundary)
{
    boundary.clear();
    if ((list == nullptr) == (viewParameter == nullptr))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailRFC2231Boundary bad parameters");
    return Guard([&]() -> QELError {
        const std::vector<Piece> pieces = sCollectPieces(sParameters(list, viewParameter), "boundary");
        Decoded decoded;
        sJoinPieces(pieces, decoded);
        if (sUsableBoundary(decoded.bytes))
            boundary = std::move(decoded.bytes);
        return QELError{0};
    });
}

QELError QELMailDecodeHeaderParameter(QELMailHeaderParameters* list,
                                      QELMIMEHeaderFieldParameter* viewParameter, const char* name,
                                      char** value, char** language)
{
    QEL_MAIL_JOURNAL_HERE("QELMailDecodeHeaderParameter");
    if (value)
        *value = nullptr;
    if (language)
        *language = nullptr;
    if ((list == nullptr) == (viewParameter == nullptr) || name == nullptr || value == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailDecodeHeaderParameter bad parameters");
    return Guard([&]() -> QELError {
        const std::vector<Parameter> parameters = sParameters(list, viewParameter);
        for (const Parameter& p : parameters) {
            if (CaseEqual(p.name, name))
                return sDecodeWords(p.value, value);
        }
        const std::vector<Piece> pieces = sCollectPieces(parameters, name);
        if (pieces.empty())
            return QELError{0};
        Decoded decoded;
        sJoinPieces(pieces, decoded);
        std::string text;
        if (QELError error = sToUTF8(decoded, text))
            return error;
        QELMailCleanDecodedText(text);
        *value = sHandOut(text);
        if (*value == nullptr)
            return kQELError_OutOfMemory;
        if (language && !decoded.language.empty()) {
            *language = sHandOut(decoded.language);
            if (*language == nullptr) {
                std::free(*value);
                *value = nullptr;
                return kQELError_OutOfMemory;
            }
        }
        return QELError{0};
    });
}

u32 sQELMailIsRFC2231Encoded(QELMailPart* part, const char* headerName, const char* parameterName,
                             char** charset, char** language)
{
    if (charset)
        *charset = nullptr;
    if (language)
        *language = nullptr;
    QELMailHeader* header = part ? QELMailPeekHeader(part->headers.get(), headerName, 0, nullptr) : nullptr;
    if (header == nullptr || parameterName == nullptr)
        return 0;
    const std::string base = parameterName;
    for (const auto& p : header->parameters->parameters) {
        u32 index = 0;
        Form form = Form::Plain;
        if (!sParsePieceName(p->name, base, &index, &form) || index != 0)
            continue;
        if (form != Form::Plain) {
            const std::string& text = p->value;
            const size_t first = text.find('\'');
            const size_t second = first == std::string::npos ? first : text.find('\'', first + 1);
            if (charset && first != std::string::npos)
                *charset = StrDup(text.substr(0, first).c_str());
            if (language && second != std::string::npos)
                *language = StrDup(text.substr(first + 1, second - first - 1).c_str());
        }
        return 1;
    }
    return 0;
}
