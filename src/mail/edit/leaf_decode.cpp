// Decoding a text leaf in place: its quoted-printable or base64 body becomes
// one section of decoded bytes, labelled BINARY.
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/edit/tree_edits.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_journal.h"
#include "core/text/string_utils.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace qelmail;

QELError QELMailDecodeLeafPart(QELContext* context, QELMailPart* leaf)
{
    QEL_MAIL_JOURNAL_HERE("QELMailDecodeLeafPart");
    if (!QELMailIsTextLeafInt(leaf))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailDecodeLeafPart not a text leaf");
    if (!CaseEqual(leaf->transferEncoding, "quoted-printable") && !CaseEqual(leaf->transferEncoding, "base64"))
        return 0;
    const u8* decoded = nullptr;
    u32 length = 0;
    QELError error = QELMailPeekPartData(leaf, 1, &decoded, &length);
    if (error)
        return QELProxyLogResult(error, "QELMailDecodeLeafPart decode");
    // The cache goes when the sections are replaced: take a copy.
    u8* copy = static_cast<u8*>(std::malloc(length ? length : 1));
    if (copy == nullptr)
        return kQELError_OutOfMemory;
    if (length)
        std::memcpy(copy, decoded, length);
    return Guard([&]() -> QELError {
        const std::optional<std::string> charset = leaf->leaf.charset;
        const QELMailAnnotation* annotation =
            leaf->leaf.sections.size() == 1 ? leaf->leaf.sections.front()->annotation.get() : nullptr;
        QELError result = QELMailSetLeafPartDataCopy(context, leaf, copy, length, kQELIOVecOwned,
                                                     charset ? charset->c_str() : nullptr, annotation, 0);
        if (result) {
            std::free(copy);
            return result;
        }
        return QELMailSetPartTransferEncodingHeader(context, leaf, "BINARY");
    });
}
