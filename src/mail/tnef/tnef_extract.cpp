// Building the parts of a winmail.dat's attachments and putting them in its
// place.
#include "mail/tnef/tnef_extract.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/codec/charset_convert.h"
#include "mail/edit/tree_edits.h"
#include "mail/tnef/tnef_reader.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr char kAttachmentHeaders[] = "Content-Type: application/octet-stream\r\n"
                                      "Content-Disposition: attachment\r\n"
                                      "Content-Transfer-Encoding: binary\r\n"
                                      "\r\n";

struct PartDeleter {
    void operator()(QELMailPart* part) const { QELMailDeletePart(part); }
};
using OwnedPart = std::unique_ptr<QELMailPart, PartDeleter>;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

} // namespace

QELError QELMailAppendTNEFAttachmentToMultipart(QELContext* context, QELMailPart* multipart, const char* name,
                                                std::span<const u8> data)
{
    if (multipart == nullptr || name == nullptr || data.size() > UINT32_MAX)
        return QELProxyLogResult(kQELError_BadParameters, "TNEF attachment bad parameters");
    // The calls below may let an allocation failure escape as an exception.
    return qelmail::Guard([&]() -> QELError {
        char* converted = nullptr;
        if (QELError error = QELMailConvertStringToUTF8(name, &converted))
            return QELProxyLogResult(error, "TNEF attachment name");
        const std::unique_ptr<char, FreeDeleter> utf8(converted);
        QELMailPart* made = nullptr;
        QELError error = QELMailNewPartFromData(context, reinterpret_cast<const u8*>(kAttachmentHeaders),
                                                sizeof kAttachmentHeaders - 1, nullptr, 1, &made);
        OwnedPart part(made);
        // Fixed header text: no part means memory ran out.
        if (!error && !part)
            error = kQELError_OutOfMemory;
        if (!error)
            error = QELMailSetLeafPartDataCopy(context, part.get(), const_cast<u8*>(data.data()),
                                               static_cast<u32>(data.size()), 0, nullptr, nullptr, 1);
        if (!error)
            error = QELMailSetPartFileName(context, part.get(), utf8 ? utf8.get() : name, nullptr, 0);
        if (!error)
            error = QELMailAppendChildPart(multipart, part.get(), 0);
        if (error)
            return QELProxyLogResult(error, "TNEF attachment part");
        (void)part.release();
        return QELError{0};
    });
}

QELError QELMailExtractTNEFPart(QELContext* context, QELMailPart* part, QELMailPart** multipart)
{
    if (multipart)
        *multipart = nullptr;
    if (part == nullptr || multipart == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "TNEF extract bad parameters");
    const u8* data = nullptr;
    u32 length = 0;
    if (QELError error = QELMailPeekPartData(part, 1, &data, &length))
        return QELProxyLogResult(error, "TNEF extract body");
    const std::span<const u8> stream(data, data ? length : 0);
    if (!QELMailIsTNEFStream(stream))
        return 0;
    return qelmail::Guard([&]() -> QELError {
        std::vector<QELMailTNEFItem> items;
        if (QELError error = QELMailReadTNEF(stream, items))
            return error;
        QELMailPart* made = nullptr;
        QELError error = QELMailNewMultipart(context, "mixed", nullptr, &made);
        if (!error && made == nullptr)
            error = kQELError_OutOfMemory;
        if (error)
            return QELProxyLogResult(error, "TNEF extract multipart");
        OwnedPart mixed(made);
        for (const QELMailTNEFItem& item : items) {
            if (QELError failed = QELMailAppendTNEFAttachmentToMultipart(context, mixed.get(), item.name.c_str(),
                                                                          item.Data()))
                return failed;
        }
        QELMailSetPartMessage(mixed.get(), QELMailPeekPartMessage(part));
        QELMailInvalidatePartCache(mixed.get());
        *multipart = mixed.release();
        return QELError{0};
    });
}

QELError QELMailPlaceTNEFExtraction(QELMailPart** part, QELMailPart* multipart, u8* changed)
{
    OwnedPart mixed(multipart);
    if (part == nullptr || *part == nullptr || multipart == nullptr || changed == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "TNEF place bad parameters");
    QELMailPart* tnef = *part;
    QELMailMessage* message = QELMailPeekPartMessage(tnef);
    // A detached part has no place to give.
    if (QELMailPeekPartParent(tnef) == nullptr && (message == nullptr || QELMailPeekMessageTopPart(message) != tnef))
        return QELProxyLogResult(kQELError_BadParameters, "TNEF place detached part");
    if (QELMailGetPartMultipartCount(multipart) == 0) {
        if (QELError error = QELMailDoomPart(tnef, 1))
            return QELProxyLogResult(error, "TNEF place doom");
        // Without this the pipeline would send the caller's bytes, winmail.dat
        // in the clear included.
        *changed = 1;
        return 0;
    }
    QELMailPart* replacement = mixed.release();
    QELMailReplaceMultipartWithOnlyChild(&replacement, 1);
    mixed.reset(replacement);
    QELMailPart* first = QELMailGetPartKind(replacement) == kQELMailPartMultipart
                             ? QELMailPeekPartMultipartSubPart(replacement, 0)
                             : nullptr;
    u8 merged = 0;
    if (QELError error = QELMailReplacePartWithPart(tnef, replacement, &merged))
        return QELProxyLogResult(error, "TNEF place replace");
    // Spliced: the multipart is freed already.
    (void)mixed.release();
    QELMailDeletePart(tnef);
    *part = merged ? first : replacement;
    *changed = 1;
    return 0;
}
