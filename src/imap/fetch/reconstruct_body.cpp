#include "imap/fetch/reconstruct_body.h"

#include <cstring>
#include <string>

#include "imap/fetch/bs_token.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

// The token grammar's own nesting limit for cached texts.
constexpr size_t kDepthLimit = 40;

[[noreturn]] void sCorrupt()
{
    QEL_THROW("ReconstructBody", kBSMalformed);
}

// A single value that can stand in a header line: a literal's announcement,
// a line end or any other control or 8-bit byte would let a stored text
// add fields or lines to the rebuilt header.
const BSValue& sValue(const std::shared_ptr<BSToken>& token)
{
    if (token == nullptr || token->type != BSToken::kValue)
        sCorrupt();
    const auto& value = static_cast<const BSValue&>(*token);
    for (size_t i = 0; i < value.Length(); ++i)
        if (value.Bytes()[i] < 0x20 || value.Bytes()[i] >= 0x7F)
            sCorrupt();
    return value;
}

// A value as a field wants it: its surrounding quotes removed.
std::string sPlain(const BSValue& value)
{
    return value.IsQuoted() ? value.DequoteValue() : value.GetValue();
}

std::string sMIMEFields(const unsigned char* text, size_t length)
{
    size_t position = 0;
    const std::shared_ptr<BSToken> top = BSToken::Deserialize(text, length, &position, kDepthLimit);
    if (top == nullptr || position != length || top->type != BSToken::kList)
        sCorrupt();
    const BSList& list = static_cast<const BSList&>(*top);
    if (list.next != nullptr || list.children.size() < 6)
        sCorrupt();
    const BSValue& type = sValue(list.children[0]);
    const BSValue& subtype = sValue(list.children[1]);
    const BSValue& id = sValue(list.children[3]);
    sValue(list.children[4]); // the description must be a single value too
    const BSValue& encoding = sValue(list.children[5]);

    std::string fields = "Content-Type: " + sPlain(type) + "/" + sPlain(subtype);
    const std::shared_ptr<BSToken>& parameters = list.children[2];
    if (parameters->type == BSToken::kList) {
        const BSList& pairs = static_cast<const BSList&>(*parameters);
        if (pairs.next != nullptr || pairs.children.size() % 2 != 0)
            sCorrupt();
        for (size_t i = 0; i < pairs.children.size(); i += 2)
            fields += "; " + sPlain(sValue(pairs.children[i])) + "=\"" +
                      sPlain(sValue(pairs.children[i + 1])) + "\"";
    }
    fields += "\r\n";
    if (!id.IsNIL())
        fields += "Content-ID: " + sPlain(id) + "\r\n";
    if (!encoding.IsNIL())
        fields += "Content-Transfer-Encoding: " + sPlain(encoding) + "\r\n";
    return fields;
}

} // namespace

void ReconstructBody(std::string_view header, const unsigned char* bodystructure, size_t length,
                     Buffer<unsigned char, MallocAllocator>& out)
{
    std::string fields;
    const bool multipart = bodystructure != nullptr && length >= 2 && bodystructure[0] == '(' && bodystructure[1] == '(';
    if (bodystructure != nullptr && length > 0 && !multipart)
        fields = sMIMEFields(bodystructure, length);
    out.alloc(fields.size() + header.size());
    if (!fields.empty())
        std::memcpy(out.data(), fields.data(), fields.size());
    if (!header.empty())
        std::memcpy(out.data() + fields.size(), header.data(), header.size());
}

} // namespace QELProxy
