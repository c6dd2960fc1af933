// Detached signature files; see detached_signature.h.
#include "mail/secure/detached_signature.h"
#include "mail/secure/secured_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_visitor.h"

#include <string_view>

namespace qelsecure {

namespace {

constexpr i32 kWalkDepth = 20;
constexpr size_t kMaxSignatureName = 398;

std::string sLowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return out;
}

QELError sIndexProc(QELMailPart* part, void* user)
{
    if (part->attachment && part->fileName)
        (*static_cast<std::unordered_map<std::string, QELMailPart*>*>(user))[sLowered(*part->fileName)] = part;
    return 0;
}

// The walk starts at the top part of the part's message, or at the part
// itself when it has no message or the message no top part.
QELMailPart* sRoot(QELMailPart* part)
{
    QELMailMessage* message = part->message;
    return message && message->topPart ? message->topPart.get() : part;
}

} // namespace

SignatureFinder::Index& SignatureFinder::IndexFor(QELMailPart* part)
{
    QELMailPart* root = sRoot(part);
    const void* key = part->message && part->message->topPart ? static_cast<const void*>(part->message)
                                                              : static_cast<const void*>(root);
    auto [entry, made] = fIndexes.try_emplace(key);
    if (made)
        entry->second.error = QELMailIterateParts(root, sIndexProc, &entry->second.byName, kWalkDepth);
    return entry->second;
}

QELError SignatureFinder::Find(QELMailPart* part, QELMailPart*& signature)
{
    signature = nullptr;
    if (part == nullptr || !part->fileName)
        return 0;
    std::string name = sLowered(*part->fileName) + ".sig";
    if (name.size() > kMaxSignatureName)
        name.resize(kMaxSignatureName);
    const Index& index = IndexFor(part);
    if (index.error)
        return index.error;
    const auto found = index.byName.find(name);
    if (found != index.byName.end())
        signature = found->second;
    return 0;
}

} // namespace qelsecure

QELError QELMailFindDetachedSignatureForPart(QELMailPart* part, QELMailPart** signature)
{
    if (signature)
        *signature = nullptr;
    if (signature == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailFindDetachedSignatureForPart bad parameters");
    return qelmail::Guard([&]() { return qelsecure::SignatureFinder().Find(part, *signature); });
}
