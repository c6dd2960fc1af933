// Trimming base64 bodies; see base64_simplify.h.
#include "mail/edit/base64_simplify.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

#include <cctype>

using namespace qelmail;

namespace {

bool sIsSpace(u8 c)
{
    return std::isspace(c) != 0;
}

QELError sTrimLeaf(QELMailPart* leaf)
{
    if (!CaseEqual(leaf->transferEncoding, "base64") || leaf->leaf.sections.size() != 1)
        return 0;
    QELIOVec* data = leaf->leaf.sections.front()->data.get();
    const u8* bytes = nullptr;
    u32 length = 0;
    if (QELError error = QELIOVecPeekData(data, &bytes, &length))
        return error;
    u32 kept = length;
    while (kept && sIsSpace(bytes[kept - 1]))
        --kept;
    if (kept == 0 || kept == length)
        return 0;
    // One segment after flattening: shorten it.
    data->items[0].length = kept;
    QELMailPartChangedInt(leaf, false, true);
    QELMailInvalidatePartCache(leaf);
    return 0;
}

} // namespace

QELError sSimplifyBase64(QELContext* context, QELMailPart* part, u32 depth)
{
    if (context == nullptr || part == nullptr || depth == 0)
        return 0;
    switch (part->kind) {
    case kQELMailPartLeaf:
        return sTrimLeaf(part);
    case kQELMailPartMultipart:
        if (CaseEqual(part->subtype, "signed"))
            return 0;
        for (const auto& section : part->multipart.children) {
            if (QELError error = sSimplifyBase64(context, section->child.get(), depth - 1))
                return error;
        }
        return 0;
    case kQELMailPartEmbedded:
        return sSimplifyBase64(context, QELMailPeekMessageTopPart(part->embedded.message.get()), depth - 1);
    default:
        return 0;
    }
}
