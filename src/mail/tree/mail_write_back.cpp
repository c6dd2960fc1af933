// Writing parts back: the full-part cache (exact source bytes while nothing
// changed, the regenerated form otherwise), cache invalidation and the
// change marks that decide between the two.
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_journal.h"

using namespace qelmail;

namespace {

void sDropCaches(QELMailPart* part)
{
    for (QELMailBodyCache& cache : part->bodyCaches) {
        if (cache.owned)
            std::free(const_cast<u8*>(cache.data));
        cache = QELMailBodyCache{};
    }
    part->fullPartCache.Clear();
}

// Body under flags 0 as references into the tree: sections as written, or
// each child's delimiter and full part and the closing delimiter, or the
// embedded message.
QELError sAppendBody(QELIOVec* out, QELMailPart* part)
{
    switch (part->kind) {
    case kQELMailPartLeaf:
        for (const auto& section : part->leaf.sections) {
            if (QELError error = AppendRefs(out, section->data))
                return error;
        }
        return 0;
    case kQELMailPartMultipart:
        for (const auto& section : part->multipart.children) {
            QELError error = AppendRefs(out, section->delimiter);
            if (!error)
                error = QELMailCreatePartFullPartCache(section->child.get());
            if (!error)
                error = AppendRefs(out, section->child->fullPartCache);
            if (error)
                return error;
        }
        return AppendRefs(out, part->multipart.closingDelimiter);
    case kQELMailPartEmbedded:
        return QELMailAppendMessageToIOVec(out, part->embedded.message.get(), 0, 0);
    default:
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAppendPartBody bad kind");
    }
}

QELError sWritePart(QELIOVec* out, QELMailPart* part)
{
    QELError error = part->exactHeader.valid ? AppendRefs(out, part->exactHeader.bytes)
                                             : QELMailAppendHeadersToIOVec(out, part->headers.get(), 0);
    if (error || part->exactBody.valid)
        return error ? error : AppendRefs(out, part->exactBody.bytes);
    error = AppendRefs(out, part->separator);
    if (!error)
        error = sAppendBody(out, part);
    if (!error)
        error = AppendRefs(out, part->trailer);
    return error;
}

} // namespace

QELError QELMailAppendPartBodyInt(QELIOVec* out, QELMailPart* part, u32 flags)
{
    if (part->kind != kQELMailPartLeaf && flags != 0)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAppendPartBody flags");
    if (part->kind == kQELMailPartLeaf && flags != 0)
        return QELMailAppendAllLeafPartSegmentsToIOVec(part, out, flags, 0);
    return sAppendBody(out, part);
}

void QELMailPartChangedInt(QELMailPart* part, bool header, bool body)
{
    if (part == nullptr)
        return;
    if (header)
        part->exactHeader.Drop();
    if (body)
        part->exactBody.Drop();
    for (QELMailPart* p = part; p; p = p->parent) {
        if (p != part)
            p->exactBody.Drop();
        if (p->message && p->message->topPart.get() == p)
            p->message->exact.Drop();
    }
}

void QELMailMessageChangedInt(QELMailMessage* message)
{
    if (message == nullptr)
        return;
    message->exact.Drop();
    // Its serialised form refers to the headers that changed.
    QELMailInvalidateMessageCache(message);
    if (message->container) {
        QELMailPartChangedInt(message->container, false, true);
        QELMailInvalidatePartCache(message->container);
    }
}

void QELMailInvalidatePartCache(QELMailPart* part)
{
    QEL_MAIL_JOURNAL_HERE("QELMailInvalidatePartCache");
    for (QELMailPart* p = part; p; p = p->parent) {
        sDropCaches(p);
        // Every message on the way up, embedded ones included, loses its
        // serialised form: it would show the old bytes.
        if (p->message && (p->parent == nullptr || p->message->topPart.get() == p))
            QELMailInvalidateMessageCache(p->message);
    }
}

QELError QELMailCreatePartFullPartCache(QELMailPart* part)
{
    QEL_MAIL_JOURNAL_HERE("QELMailCreatePartFullPartCache");
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailCreatePartFullPartCache null part");
    if (!part->fullPartCache.Empty())
        return 0;
    const QELError error = sWritePart(part->fullPartCache.get(), part);
    if (error)
        part->fullPartCache.Clear();
    return error;
}

QELError QELMailAppendPartToIOVec(QELIOVec* out, QELMailPart* part, u8 copy)
{
    if (out == nullptr || part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAppendPartToIOVec bad parameters");
    QELError error = QELMailCreatePartFullPartCache(part);
    if (!error)
        error = QELIOVecAppendIOVecCopy(out, part->fullPartCache.get(), copy);
    return error;
}

QELError QELMailCopyPartFullCache(QELMailPart* part, QELIOVec* out, u8 copy)
{
    return QELMailAppendPartToIOVec(out, part, copy);
}

QELError QELMailPeekPartFullCache(QELMailPart* part, const u8** data, u32* length)
{
    if (data)
        *data = nullptr;
    if (length)
        *length = 0;
    QELError error = QELMailCreatePartFullPartCache(part);
    if (error)
        return error;
    QELIOVec* cache = part->fullPartCache.get();
    if (cache->count > 1) {
        // Flatten into a new vector that keeps the old segments alive in its
        // reserve: the caches of the ancestors still refer to them.
        QELIOVec flat{};
        error = QELIOVecAppendIOVecCopy(&flat, cache, 1);
        if (!error)
            error = QELIOVecAddIOVecToReserve(&flat, cache);
        if (error) {
            QELFreeIOVecData(&flat);
            return error;
        }
        QELFreeIOVecData(cache);
        *cache = flat;
    }
    return QELIOVecPeekData(cache, data, length);
}
