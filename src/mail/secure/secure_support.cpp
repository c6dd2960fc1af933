// Helpers of secured-part detection and the armored-text test; see
// secure_support.h.
#include "mail/secure/secure_support.h"

#include "QELerrors.h"
#include "mail/html/html_tokenizer.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

namespace qelsecure {

namespace {

char sLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The first `needle` in `text` from `from` on, ignoring case; npos if none.
size_t sCaseFind(std::string_view text, std::string_view needle, size_t from)
{
    if (needle.empty() || text.size() < needle.size())
        return std::string_view::npos;
    const char first = sLower(needle[0]);
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (sLower(text[i]) == first && qelmail::CaseEqual(text.substr(i, needle.size()), needle))
            return i;
    }
    return std::string_view::npos;
}

} // namespace

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool CaseEndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && qelmail::CaseEqual(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view FileName(const QELMailPart* part)
{
    return part && part->fileName ? std::string_view(*part->fileName) : std::string_view();
}

bool IsType(const QELMailPart* part, std::string_view type, std::string_view subtype)
{
    return part && qelmail::CaseEqual(part->type, type) && qelmail::CaseEqual(part->subtype, subtype);
}

bool HasProtocol(QELMailPart* part, std::string_view protocol)
{
    const QELMailHeaderParameter* found = QELMailPeekPartHeaderParameter(part, "Content-Type", "protocol");
    return found && qelmail::CaseEqual(found->value, protocol);
}

bool IsSMIMELeafType(const QELMailPart* part)
{
    return IsType(part, "application", "pkcs7-mime") || IsType(part, "application", "x-pkcs7-mime");
}

QELError DecodedBody(QELMailPart* part, std::string_view& body)
{
    body = {};
    const u8* data = nullptr;
    u32 length = 0;
    if (QELError error = QELMailPeekPartData(part, 1, &data, &length))
        return error;
    if (data)
        body = std::string_view(reinterpret_cast<const char*>(data), length);
    return 0;
}

QELError DecodedText(QELMailPart* part, std::string_view& text)
{
    if (QELError error = DecodedBody(part, text))
        return error;
    if (qelmail::CaseEqual(part->subtype, "html")) {
        const char* body = nullptr;
        u32 length = 0;
        QELMailFindHTMLBody(text.data(), static_cast<u32>(text.size()), &body, &length);
        text = body ? std::string_view(body, length) : std::string_view();
    }
    return 0;
}

bool IsOneArmoredBlock(std::string_view text, std::string_view begin, std::string_view end)
{
    size_t at = 0;
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    if (!qelmail::CaseStartsWith(text.substr(at), begin))
        return false;
    const size_t found = sCaseFind(text, end, at + begin.size());
    if (found == std::string_view::npos)
        return false;
    for (size_t i = found + end.size(); i < text.size(); ++i) {
        if (!IsSpace(text[i]))
            return false;
    }
    return true;
}

QELError TextPartIsEncoded(QELMailPart* part, u8 acceptSigned, bool& secured)
{
    secured = false;
    const std::string_view name = FileName(part);
    if (name.size() > 4 && CaseEndsWith(name, ".asc")) {
        secured = true;
        return 0;
    }
    std::string_view text;
    if (QELError error = DecodedText(part, text))
        return error;
    secured = IsOneArmoredBlock(text, kEncryptedBegin, kEncryptedEnd) ||
              (acceptSigned && IsOneArmoredBlock(text, kSignedBegin, kSignedEnd));
    return 0;
}

} // namespace qelsecure
