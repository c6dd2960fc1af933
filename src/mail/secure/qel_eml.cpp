// Whole messages encrypted as a file (QEL-EML): the armor-header test on a
// buffer and the search for such a "*.qel" leaf below a part.
#include "mail/secure/secured_parts.h"
#include "mail/secure/secure_support.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_visitor.h"

#include <string_view>

using namespace qelsecure;

namespace {

constexpr i32 kLeafDepth = 100;
// Ends the leaf walk at the first hit; never leaves this file.
constexpr QELError kFound = 1;

// The next line of `text` from `at`; `at` moves past its line break (at
// most one CR and one LF, in either order).
std::string_view sNextLine(std::string_view text, size_t& at)
{
    const size_t start = at;
    while (at < text.size() && text[at] != '\r' && text[at] != '\n')
        ++at;
    const std::string_view line = text.substr(start, at - start);
    if (at < text.size()) {
        const char first = text[at++];
        if (at < text.size() && (text[at] == '\r' || text[at] == '\n') && text[at] != first)
            ++at;
    }
    return line;
}

bool sIsQELEML(std::string_view text)
{
    size_t at = 0;
    bool inArmor = false;
    while (at < text.size()) {
        const std::string_view line = sNextLine(text, at);
        if (!inArmor) {
            inArmor = line == kEncryptedBegin;
            continue;
        }
        if (line.empty() || qelmail::CaseEqual(line, kEncryptedEnd))
            return false;
        if (qelmail::CaseEqual(line, "Content: QEL-EML"))
            return true;
    }
    return false;
}

QELError sQELEMLLeafProc(QELMailPart* part, void* user)
{
    const std::string_view name = FileName(part);
    if (name.size() < 5 || !CaseEndsWith(name, ".qel"))
        return 0;
    std::string_view body;
    if (QELError error = DecodedBody(part, body))
        return error;
    if (!sIsQELEML(body))
        return 0;
    *static_cast<u8*>(user) = 1;
    return kFound;
}

} // namespace

QELError QELMailIsBufferQELEML(const u8* data, u32 length, u8* isEML)
{
    if (isEML)
        *isEML = 0;
    if (isEML == nullptr || (data == nullptr && length != 0))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIsBufferQELEML bad parameters");
    *isEML = sIsQELEML(std::string_view(reinterpret_cast<const char*>(data), data ? length : 0)) ? 1 : 0;
    return 0;
}

QELError QELMailIsPartQELEMLSecured(QELMailPart* part, u8* secured)
{
    if (secured)
        *secured = 0;
    if (secured == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIsPartQELEMLSecured bad parameters");
    if (part == nullptr)
        return 0;
    const QELError error = QELMailVisitParts(part, kQELMailVisitSkipMultiparts | kQELMailVisitSkipEmbedded,
                                             sQELEMLLeafProc, secured, kLeafDepth);
    return error == kFound ? 0 : error;
}
