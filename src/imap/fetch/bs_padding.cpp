#include "imap/fetch/bs_padding.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imap/fetch/bs_token.h"
#include "imap/fetch/fetch_number.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

constexpr size_t kPadDepthLimit = 40;

[[noreturn]] void Malformed()
{
    QEL_THROW("QELProxyPadBodystructure", kBSMalformed);
}

BSValue* AsValue(const std::shared_ptr<BSToken>& token) noexcept
{
    return token->type == BSToken::kValue ? static_cast<BSValue*>(token.get()) : nullptr;
}

bool EqualsNoCase(const std::string& a, const char* b) noexcept
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(a[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(b[i]))
            return false;
    }
    return true;
}

// Names sit at the even places; an odd-length list's last name counts too.
bool HasNameParameter(const BSToken& parameters)
{
    if (parameters.type != BSToken::kList)
        return false;
    const auto& items = static_cast<const BSList&>(parameters).children;
    for (size_t i = 0; i < items.size(); i += 2) {
        const BSValue* name = AsValue(items[i]);
        if (name != nullptr && EqualsNoCase(name->DequoteValue(), "name"))
            return true;
    }
    return false;
}

void PadSinglePart(BSList& part)
{
    auto& c = part.children;
    if (c.size() < 7 || AsValue(c[0]) == nullptr || AsValue(c[1]) == nullptr)
        Malformed();
    BSValue* size = AsValue(c[6]);
    if (size == nullptr)
        Malformed();
    if (!EqualsNoCase(AsValue(c[0])->DequoteValue(), "text") || HasNameParameter(*c[2]))
        return;

    // Digits only, 1 to 10 of them, within 32 bits: a sign, a blank or an
    // overflow would otherwise turn into some other size.
    size_t used = 0;
    const u32 value = ParseUInt32Prefix(size->Bytes(), size->Length(), &used);
    if (used == 0 || used != size->Length() || used > 10)
        Malformed();
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%lu",
                                QELProxyPadRFC822Size(static_cast<unsigned long>(value)));
    auto* owned = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
    if (owned == nullptr)
        QEL_THROW("QELProxyPadBodystructure", -11999);
    std::memcpy(owned, digits, static_cast<size_t>(n));
    size->SetValue(owned, static_cast<size_t>(n), true);
}

// The recursion follows the parsed depth, which the parse bounded; the parts
// of a multipart are walked along their chain in a loop.
void PadBody(BSList& body)
{
    if (body.children.empty())
        Malformed();
    const auto& first = body.children[0];
    if (first->type == BSToken::kValue) {
        PadSinglePart(body);
        return;
    }
    for (auto* part = static_cast<BSList*>(first.get()); part != nullptr; part = part->next.get())
        PadBody(*part);
}

} // namespace

} // namespace QELProxy

unsigned long QELProxyPadRFC822Size(unsigned long size)
{
    const uint64_t padded = 3 * static_cast<uint64_t>(size) + 4096;
    return padded < 0xFFFFFFFFull ? static_cast<unsigned long>(padded) : 0xFFFFFFFEul;
}

QELError QELProxyPadBodystructure(const unsigned char* text, size_t length, unsigned char** out,
                                  size_t* outLength)
{
    using namespace QELProxy;
    if (text == nullptr || length == 0 || out == nullptr || outLength == nullptr)
        return -12000;
    *out = nullptr;
    *outLength = 0;
    unsigned char* buffer = nullptr;
    size_t written = 0;
    size_t capacity = 0;
    const QELError err = QELProxyGuardedCall([&] {
        try {
            size_t position = 0;
            const auto tree = BSToken::Deserialize(text, length, &position, kPadDepthLimit);
            if (position != length)
                Malformed();
            // A chain at the top is no body structure; padding only its first
            // list would leave the others' sizes unpadded.
            if (tree->type != BSToken::kList || static_cast<BSList&>(*tree).next != nullptr)
                Malformed();
            PadBody(static_cast<BSList&>(*tree));
            tree->Serialize(&buffer, &written, &capacity);
        } catch (const QELException&) {
            throw;
        } catch (...) {
            QEL_THROW("QELProxyPadBodystructure", -11999);
        }
    });
    if (err != 0) {
        std::free(buffer);
        return err;
    }
    *out = buffer;
    *outLength = written;
    return 0;
}
