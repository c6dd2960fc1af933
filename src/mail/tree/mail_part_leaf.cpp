// Leaves of the mail tree: their sections, the body views under the body
// flags and the body caches of every kind of part.
#include "mail/codec/base64.h"
#include "mail/codec/charset_convert.h"
#include "mail/codec/charset_names.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/codec/quoted_printable.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "mail/tree/mail_journal.h"
#include "core/text/string_utils.h"

#include <cstdlib>

using namespace qelmail;

namespace {

bool sValidFlags(u32 flags)
{
    return flags == 0 || flags == 1 || flags == 3;
}

// Replaces the vector's content by a malloc'd buffer it then owns.
QELError sReplaceWith(QELIOVec* v, u8* bytes, u32 length)
{
    QELFreeIOVecData(v);
    const QELError error = QELIOVecAppendData(v, bytes, length, kQELIOVecOwned);
    if (error)
        std::free(bytes);
    return error;
}

QELError sTransferDecode(const QELMailPart* leaf, QELIOVec* v)
{
    const bool base64 = CaseEqual(leaf->transferEncoding, "base64");
    if (!base64 && !CaseEqual(leaf->transferEncoding, "quoted-printable"))
        return 0;
    const u8* text = nullptr;
    u32 length = 0;
    QELError error = QELIOVecPeekData(v, &text, &length);
    u8* decoded = nullptr;
    u32 decodedLength = 0;
    const char* chars = text ? reinterpret_cast<const char*>(text) : "";
    if (!error)
        error = base64 ? QELMailBase64Decode(chars, length, &decoded, &decodedLength)
                       : QELMailQuotedPrintableDecode(chars, length, &decoded, &decodedLength);
    return error ? error : sReplaceWith(v, decoded, decodedLength);
}

QELError sConvertToUTF8(const char* charset, QELIOVec* v)
{
    if (charset == nullptr || StrCaseEqual(charset, "utf-8") || StrCaseEqual(charset, "us-ascii"))
        return 0;
    const u8* text = nullptr;
    u32 length = 0;
    QELError error = QELIOVecPeekData(v, &text, &length);
    u8* converted = nullptr;
    u32 convertedLength = 0;
    if (!error && length)
        error = QELMailConvertCharacters(charset, "utf-8", text, length, &converted, &convertedLength, 1);
    return error || length == 0 ? error : sReplaceWith(v, converted, convertedLength);
}

QELError sSectionUnderFlags(QELMailPart* leaf, u32 flags, u32 index, QELIOVec* temporary)
{
    const QELMailLeafPartSection* section = leaf->leaf.sections[index].get();
    const char* charset = section->charset ? section->charset->c_str()
                                           : (leaf->leaf.charset ? leaf->leaf.charset->c_str() : nullptr);
    charset = QELMailGetOfficialCharsetName(charset);
    QELError error = AppendRefs(temporary, section->data);
    if (!error && (flags & 1))
        error = sTransferDecode(leaf, temporary);
    if (!error && (flags & 2))
        error = sConvertToUTF8(charset, temporary);
    return error;
}

void sSetCache(QELMailBodyCache& cache, const u8* data, u32 length, i32 kind)
{
    cache.data = data;
    cache.length = length;
    cache.owned = kind != kQELIOVecReference;
}

// Takes the flattened bytes of a temporary vector over as a body cache.
QELError sTakeOver(QELIOVec* temporary, QELMailBodyCache& cache)
{
    const u8* data = nullptr;
    u32 length = 0;
    i32 kind = kQELIOVecReference;
    QELError error = QELIOVecEmitBuffer(temporary, 1, &data, &length, &kind);
    if (error)
        return error;
    if (kind == kQELIOVecOwnedBySDK) {
        // Body caches are released with free().
        u8* copy = static_cast<u8*>(buffdup(data, length));
        QELFreeIOVecMem(const_cast<u8*>(data), kind);
        if (copy == nullptr)
            return kQELError_OutOfMemory;
        data = copy;
        kind = kQELIOVecOwned;
    }
    sSetCache(cache, data, length, kind);
    return 0;
}

QELError sRemoveSection(QELMailPart* leaf, QELMailLeafPartSection* section)
{
    auto& sections = leaf->leaf.sections;
    for (auto it = sections.begin(); it != sections.end(); ++it) {
        if (it->get() == section) {
            sections.erase(it);
            break;
        }
    }
    return 0;
}

// Replaces all sections of the leaf by what `append` adds; when that fails
// the old sections come back, so the body is never lost.
template <class F>
QELError sReplaceSections(QELMailPart* leaf, F&& append)
{
    std::vector<std::unique_ptr<QELMailLeafPartSection>> old;
    old.swap(leaf->leaf.sections);
    QELMailPartChangedInt(leaf, false, true);
    QELMailInvalidatePartCache(leaf);
    const QELError error = append();
    if (error)
        leaf->leaf.sections.swap(old);
    return error;
}

// Decoded bytes belong to the temporary vector and can move to the caller;
// references into the tree are copied, so that the caller's bytes outlive
// any edit of the tree.
bool sOwnsEverySegment(const QELIOVec* v)
{
    for (u32 i = 0; i < v->count; ++i) {
        if (v->kinds[i] != kQELIOVecOwned)
            return false;
    }
    return v->count != 0 && v->reserve == nullptr;
}

// The body cache for `flags`, built afresh.
QELError sCreateBodyCache(QELMailPart* part, u32 flags)
{
    if (part->kind == kQELMailPartLeaf) {
        QELMailInvalidatePartCache(part);
        if (QELMailIsPartEmpty(part)) {
            sSetCache(part->bodyCaches[flags], reinterpret_cast<const u8*>(""), 0, kQELIOVecReference);
            return 0;
        }
    }
    QELIOVec temporary{};
    QELError error = part->kind == kQELMailPartEmbedded
                         ? QELMailAppendMessageToIOVec(&temporary, part->embedded.message.get(), 0, 0)
                         : QELMailAppendPartBodyInt(&temporary, part, flags);
    if (!error)
        error = sTakeOver(&temporary, part->bodyCaches[flags]);
    QELFreeIOVecData(&temporary);
    return error;
}

} // namespace

QELError QELMailAppendLeafPartSegmentToIOVec(QELMailPart* leaf, QELIOVec* out, u32 flags, u32 index)
{
    if (leaf == nullptr || out == nullptr || leaf->kind != kQELMailPartLeaf ||
        index >= leaf->leaf.sections.size() || !sValidFlags(flags))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAppendLeafPartSegmentToIOVec bad parameters");
    QELIOVec temporary{};
    QELError error = sSectionUnderFlags(leaf, flags, index, &temporary);
    if (!error)
        error = sOwnsEverySegment(&temporary) ? QELIOVecAppendIOVec(out, &temporary)
                                              : QELIOVecAppendIOVecCopy(out, &temporary, 1);
    QELFreeIOVecData(&temporary);
    return error;
}

QELError QELMailAppendAllLeafPartSegmentsToIOVec(QELMailPart* leaf, QELIOVec* out, u32 flags, u8)
{
    if (leaf == nullptr || leaf->kind != kQELMailPartLeaf)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAppendAllLeafPartSegmentsToIOVec not a leaf");
    for (u32 i = 0; i < leaf->leaf.sections.size(); ++i) {
        if (QELError error = QELMailAppendLeafPartSegmentToIOVec(leaf, out, flags, i))
            return error;
    }
    return 0;
}

QELError QELMailCreatePartBodyCache(QELMailPart* part, u32 flags)
{
    if (flags == 2 || flags > 3)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailCreatePartBodyCache flags");
    if (part == nullptr || part->bodyCaches[flags].data)
        return 0;
    const QELMailJournalScope scope("CreateBodyCache");
    QELDBG_SetInteger(scope.Node(), "flags", static_cast<i32>(flags));
    const QELError error = sCreateBodyCache(part, flags);
    if (!error)
        QELMailJournalCachedBody(scope.Node(), part, part->bodyCaches[flags].data,
                                 part->bodyCaches[flags].length);
    return error;
}

QELError QELMailPeekPartData(QELMailPart* part, u32 flags, const u8** data, u32* length)
{
    if (data)
        *data = nullptr;
    if (length)
        *length = 0;
    if (part == nullptr || data == nullptr || length == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailPeekPartData bad parameters");
    const QELError error = QELMailCreatePartBodyCache(part, flags);
    if (error)
        return error;
    *data = part->bodyCaches[flags].data;
    *length = part->bodyCaches[flags].length;
    return 0;
}

bool QELMailViewTransferDecodedSection(const QELMailPart* leaf, u32 index, const u8** data, u32* length)
{
    if (leaf == nullptr || leaf->kind != kQELMailPartLeaf || index >= leaf->leaf.sections.size() ||
        CaseEqual(leaf->transferEncoding, "base64") || CaseEqual(leaf->transferEncoding, "quoted-printable"))
        return false;
    const QELIOVec* bytes = leaf->leaf.sections[index]->data.get();
    if (bytes->count > 1)
        return false;
    *length = bytes->count == 1 ? bytes->items[0].length : 0;
    *data = *length != 0 ? bytes->items[0].data : reinterpret_cast<const u8*>("");
    return true;
}

QELError QELMailPeekPartDataInPlace(QELMailPart* part, u32 flags, const u8** data, u32* length)
{
    if (data == nullptr || length == nullptr)
        return QELMailPeekPartData(part, flags, data, length);
    // A body cache of the same bytes would be a whole copy of them.
    if (flags == 1 && part != nullptr && part->kind == kQELMailPartLeaf && part->leaf.sections.size() == 1 &&
        QELMailViewTransferDecodedSection(part, 0, data, length))
        return 0;
    return QELMailPeekPartData(part, flags, data, length);
}

QELError QELMailInsertNewLeafPartSection(QELContext* context, QELMailPart* leaf, u32 index,
                                         const QELMailAnnotation* annotation, const char* charset,
                                         QELMailLeafPartSection** section)
{
    if (section)
        *section = nullptr;
    if (leaf == nullptr || leaf->kind != kQELMailPartLeaf || index > leaf->leaf.sections.size())
        return QELProxyLogResult(kQELError_BadParameters, "QELMailInsertNewLeafPartSection bad parameters");
    return Guard([&]() -> QELError {
        QELMailInvalidatePartCache(leaf);
        QELMailPartChangedInt(leaf, false, true);
        if (charset && !leaf->leaf.charset) {
            leaf->leaf.charset = charset;
            if (QELError error = QELMailSetPartCharsetHeader(context, leaf, charset))
                return error;
        }
        auto made = std::make_unique<QELMailLeafPartSection>();
        if (charset)
            made->charset = charset;
        if (annotation) {
            made->annotation.reset(QELMailCloneAnnotation(annotation));
            if (!made->annotation)
                return kQELError_OutOfMemory;
        }
        QELMailLeafPartSection* raw = made.get();
        leaf->leaf.sections.insert(leaf->leaf.sections.begin() + index, std::move(made));
        if (section)
            *section = raw;
        return QELError{0};
    });
}

QELError QELMailAppendNewLeafPartSection(QELContext* context, QELMailPart* leaf,
                                         const QELMailAnnotation* annotation, const char* charset,
                                         QELMailLeafPartSection** section)
{
    const u32 count = leaf ? static_cast<u32>(leaf->leaf.sections.size()) : 0;
    return QELMailInsertNewLeafPartSection(context, leaf, count, annotation, charset, section);
}

QELError QELMailAppendLeafPartIOVecCopy(QELContext* context, QELMailPart* leaf, QELIOVec* bytes,
                                        const char* charset, const QELMailAnnotation* annotation, u8 copy)
{
    if (leaf == nullptr || leaf->kind != kQELMailPartLeaf)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAppendLeafPartIOVecCopy not a leaf");
    if (bytes == nullptr || QELIOVecCountBytes(bytes) == 0)
        return 0;
    QELMailLeafPartSection* section = nullptr;
    QELError error = QELMailAppendNewLeafPartSection(context, leaf, annotation, charset, &section);
    if (!error) {
        error = QELIOVecAppendIOVecCopy(section->data.get(), bytes, copy);
        if (error)
            sRemoveSection(leaf, section);
    }
    return error;
}

QELError QELMailSetLeafPartIOVecCopy(QELContext* context, QELMailPart* leaf, QELIOVec* bytes,
                                     const char* charset, const QELMailAnnotation* annotation, u8 copy)
{
    if (leaf == nullptr || leaf->kind != kQELMailPartLeaf)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetLeafPartIOVecCopy not a leaf");
    QELMailAnnotationPtr kept(QELMailCloneAnnotation(annotation));
    if (annotation && !kept)
        return kQELError_OutOfMemory;
    return sReplaceSections(leaf, [&]() {
        return QELMailAppendLeafPartIOVecCopy(context, leaf, bytes, charset, kept.get(), copy);
    });
}

QELError QELMailAppendLeafPartDataCopy(QELContext* context, QELMailPart* leaf, u8* data, u32 length,
                                       i32 kind, const char* charset, const QELMailAnnotation* annotation,
                                       u8 copy)
{
    if (leaf == nullptr || leaf->kind != kQELMailPartLeaf || (data == nullptr && length))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAppendLeafPartDataCopy bad parameters");
    if (length == 0) {
        QELFreeIOVecMem(data, kind);
        return 0;
    }
    QELMailLeafPartSection* section = nullptr;
    QELError error = QELMailAppendNewLeafPartSection(context, leaf, annotation, charset, &section);
    if (!error) {
        error = copy ? QELIOVecAppendDataCopy(section->data.get(), data, length, 1)
                     : QELIOVecAppendData(section->data.get(), data, length, kind);
        if (error)
            sRemoveSection(leaf, section);
    }
    return error;
}

QELError QELMailSetLeafPartDataCopy(QELContext* context, QELMailPart* leaf, u8* data, u32 length, i32 kind,
                                    const char* charset, const QELMailAnnotation* annotation, u8 copy)
{
    if (leaf == nullptr || leaf->kind != kQELMailPartLeaf)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetLeafPartDataCopy not a leaf");
    // The annotation may belong to a section about to be freed.
    QELMailAnnotationPtr kept(QELMailCloneAnnotation(annotation));
    if (annotation && !kept)
        return kQELError_OutOfMemory;
    return sReplaceSections(leaf, [&]() {
        return QELMailAppendLeafPartDataCopy(context, leaf, data, length, kind, charset, kept.get(), copy);
    });
}
