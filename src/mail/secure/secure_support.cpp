// Helpers of secured-part detection and the armored-text test; see
// secure_support.h.
#include "mail/secure/secure_support.h"

#include "QELerrors.h"
#include "core/text/buffer_compare.h"
#include "mail/html/html_tokenizer.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

namespace qelsecure {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool CaseEndsWith(std::string_view text, std::string_view suffix)
{
    return buffcasehassuffix(text.data(), static_cast<u32>(text.size()), suffix.data(), static_cast<u32>(suffix.size()));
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
    const size_t from = at + begin.size();
    const char* found = buffcasebuff(text.data() + from, static_cast<u32>(text.size() - from), end.data(),
                                     static_cast<u32>(end.size()));
    if (found == nullptr)
        return false;
    for (size_t i = static_cast<size_t>(found - text.data()) + end.size(); i < text.size(); ++i) {
        if (!IsSpace(text[i]))
            return false;
    }
    return true;
}

namespace {

// Whether the decoded text of the part may begin with an armor line ('-'
// after white space). A leaf body in neither base64 nor quoted-printable is
// its own decoded text, so its sections answer without the decoded copy a
// large message would cost; other bodies (and HTML, whose text is its body
// element) say yes and are decoded.
bool MayBeginArmor(const QELMailPart* part)
{
    if (part->kind != kQELMailPartLeaf || qelmail::CaseEqual(part->subtype, "html") ||
        qelmail::CaseEqual(part->transferEncoding, "base64") ||
        qelmail::CaseEqual(part->transferEncoding, "quoted-printable"))
        return true;
    for (const auto& section : part->leaf.sections) {
        const QELIOVec* bytes = section->data.get();
        for (u32 item = 0; item < bytes->count; ++item) {
            const QELIOVecItem& segment = bytes->items[item];
            for (u32 at = 0; at < segment.length; ++at) {
                if (!IsSpace(static_cast<char>(segment.data[at])))
                    return segment.data[at] == '-';
            }
        }
    }
    return false; // white space only: no armor
}

} // namespace

QELError TextPartIsEncoded(QELMailPart* part, u8 acceptSigned, bool& secured)
{
    secured = false;
    const std::string_view name = FileName(part);
    if (name.size() > 4 && CaseEndsWith(name, ".asc")) {
        secured = true;
        return 0;
    }
    if (!MayBeginArmor(part))
        return 0;
    std::string_view text;
    if (QELError error = DecodedText(part, text))
        return error;
    secured = IsOneArmoredBlock(text, kEncryptedBegin, kEncryptedEnd) ||
              (acceptSigned && IsOneArmoredBlock(text, kSignedBegin, kSignedEnd));
    return 0;
}

} // namespace qelsecure
