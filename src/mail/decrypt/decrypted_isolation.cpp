// Relabelling markup that would put decrypted text beside, or inside,
// bytes someone else shaped: within one filled leaf, and across the parts
// of a message that had something decrypted.
#include "mail/decrypt/decrypted_isolation.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

#include <cstdlib>
#include <vector>

namespace {

bool sBlank(const u8* bytes, u32 length)
{
    for (u32 i = 0; i < length; ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n')
            return false;
    }
    return true;
}

bool sIsDecrypted(const QELMailPart* leaf, u32 index)
{
    return QELMailIsAnnotationEncrypted(sEffectiveSectionResult(leaf, index)) != 0;
}

u32 sNonBlankSections(QELMailPart* leaf)
{
    u32 count = 0;
    for (u32 i = 0; i < leaf->leaf.sections.size(); ++i)
        count += sIsLeafSectionBlank(leaf, i) ? 0 : 1;
    return count;
}

// Only the type changes: the charset and file name of the Content-Type
// stay, and so do the bytes, the other headers and the results.
QELError sRelabelAsPlainText(QELContext* context, QELMailPart* leaf)
{
    char* charset = nullptr;
    char* name = nullptr;
    QELError error = QELMailParsePartContentType(leaf, nullptr, nullptr, &charset, &name, nullptr);
    if (!error)
        error = QELMailSetPartContentTypeHeader(context, leaf, "text", "plain", charset, name, nullptr);
    free(charset);
    free(name);
    return error ? QELProxyLogResult(error, "sRelabelAsPlainText") : 0;
}

// Every leaf of the tree, the parts of embedded messages included. An
// explicit stack: the tree may nest deeper than the iterators go.
std::vector<QELMailPart*> sAllLeaves(QELMailMessage* message)
{
    std::vector<QELMailPart*> leaves;
    std::vector<QELMailPart*> pending;
    if (QELMailPart* top = QELMailPeekMessageTopPart(message))
        pending.push_back(top);
    while (!pending.empty()) {
        QELMailPart* part = pending.back();
        pending.pop_back();
        if (QELMailIsPartLeaf(part)) {
            leaves.push_back(part);
        } else if (QELMailIsPartMultipart(part)) {
            for (u32 i = QELMailGetPartMultipartCount(part); i > 0; --i)
                pending.push_back(QELMailPeekPartMultipartSubPart(part, i - 1));
        } else if (QELMailIsPartRFC822Message(part)) {
            if (QELMailPart* top = QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(part)))
                pending.push_back(top);
        }
    }
    return leaves;
}

bool sHasDecryptedSection(const QELMailPart* leaf)
{
    for (u32 i = 0; i < leaf->leaf.sections.size(); ++i) {
        if (sIsDecrypted(leaf, i))
            return true;
    }
    return false;
}

bool sHasForeignMarkup(QELMailPart* leaf)
{
    for (u32 i = 0; i < leaf->leaf.sections.size(); ++i) {
        if (!sIsDecrypted(leaf, i) && !sIsLeafSectionBlank(leaf, i))
            return true;
    }
    return false;
}

} // namespace

bool sIsMarkupLeaf(const QELMailPart* part)
{
    return QELMailIsPartLeaf(part) &&
           (QELMailIsPartOfType(part, "text", "html") || QELMailIsPartOfType(part, "application", "xhtml+xml") ||
            QELMailIsPartOfType(part, "image", "svg+xml"));
}

bool sIsLeafSectionBlank(QELMailPart* leaf, u32 index)
{
    QELIOVec decoded{};
    bool blank = QELMailAppendLeafPartSegmentToIOVec(leaf, &decoded, 1, index) == 0;
    for (u32 i = 0; blank && i < decoded.count; ++i)
        blank = sBlank(static_cast<const u8*>(decoded.items[i].data), decoded.items[i].length);
    QELFreeIOVecData(&decoded);
    return blank;
}

const QELMailAnnotation* sEffectiveSectionResult(const QELMailPart* leaf, u32 index)
{
    if (index < leaf->leaf.sections.size() && leaf->leaf.sections[index]->annotation)
        return leaf->leaf.sections[index]->annotation.get();
    // The parent of an embedded message's top part is its embedded-message
    // part, which holds the result of a message decrypted as a whole.
    for (const QELMailPart* p = leaf->parent; p != nullptr; p = p->parent) {
        const QELMailAnnotation* own = p->kind == kQELMailPartMultipart ? p->multipart.annotation.get()
                                       : p->kind == kQELMailPartEmbedded ? p->embedded.annotation.get()
                                                                          : nullptr;
        if (own != nullptr)
            return own;
    }
    return nullptr;
}

QELError sIsolateFilledLeaf(QELMailDecryptAndVerifyContext* context, QELMailPart* leaf)
{
    if (!sIsMarkupLeaf(leaf) || sNonBlankSections(leaf) <= 1)
        return 0;
    return sRelabelAsPlainText(context->sdkContext, leaf);
}

QELError sIsolateDecryptedContent(QELMailDecryptAndVerifyContext* context, QELMailMessage* message)
{
    const std::vector<QELMailPart*> leaves = sAllLeaves(message);
    bool decryptedText = false;
    std::vector<QELMailPart*> foreign;
    for (QELMailPart* leaf : leaves) {
        if (!decryptedText && QELMailIsPartText(leaf, nullptr, nullptr) && sHasDecryptedSection(leaf))
            decryptedText = true;
        if (sIsMarkupLeaf(leaf) && sHasForeignMarkup(leaf))
            foreign.push_back(leaf);
    }
    if (!decryptedText)
        return 0;
    for (QELMailPart* leaf : foreign) {
        if (QELError error = sRelabelAsPlainText(context->sdkContext, leaf))
            return error;
    }
    return 0;
}
