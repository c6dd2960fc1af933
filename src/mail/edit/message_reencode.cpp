// Re-encoding parts and messages for transport: each leaf gets the transfer
// encoding its decoded content needs, its body re-encoded when that changes.
#include "mail/codec/base64.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/annotate/part_annotation.h"
#include "mail/walk/part_predicates.h"
#include "mail/codec/quoted_printable.h"
#include "mail/edit/transfer_encoding_choice.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"

#include <cstdlib>
#include <optional>
#include <string>

using namespace qelmail;

namespace {

struct Flags {
    u8 allow8bit;
    u8 strict;
    u8 fixASCII;
};

// The decoded body as a malloc block the caller owns: taken from the body
// cache when the cache owns it, copied otherwise.
QELError sTakeDecodedBody(QELMailPart* leaf, u8** body, u32* length)
{
    QELError error = QELMailCreatePartBodyCache(leaf, 1);
    if (error)
        return error;
    QELMailBodyCache& cache = leaf->bodyCaches[1];
    *length = cache.length;
    if (cache.owned) {
        *body = const_cast<u8*>(cache.data);
        cache = QELMailBodyCache{};
        return 0;
    }
    *body = static_cast<u8*>(buffdup(cache.data ? cache.data : reinterpret_cast<const u8*>(""), cache.length));
    return *body ? 0 : kQELError_OutOfMemory;
}

// The body in the chosen encoding, handed over as a malloc block.
QELError sEncodeBody(const char* encoding, u8* decoded, u32 length, u8** body, u32* bodyLength)
{
    char* text = nullptr;
    QELError error = 0;
    if (CaseEqual(encoding, "base64"))
        error = QELMailBase64Encode(decoded, length, 1, &text, bodyLength);
    else if (CaseEqual(encoding, "quoted-printable"))
        error = QELMailQuotedPrintableEncode(decoded, length, &text, bodyLength);
    else {
        *body = decoded;
        *bodyLength = length;
        return 0;
    }
    std::free(decoded);
    *body = reinterpret_cast<u8*>(text);
    return error;
}

// Base64 and quoted-printable carry any content and are kept whatever it
// is, and only 7bit text is relabelled as US-ASCII: such a leaf needs no
// decoding nor scan, which would cost a pass over its body on every
// re-encoding.
bool sEncodingStays(const std::string& encoding)
{
    return CaseEqual(encoding, "base64") || CaseEqual(encoding, "quoted-printable");
}

QELError sEncodeLeaf(QELContext* context, QELMailPart* leaf, const Flags& flags)
{
    const bool text = QELMailIsTextLeafInt(leaf);
    const std::optional<std::string> charset = text ? leaf->leaf.charset : std::nullopt;
    const std::string before = leaf->transferEncoding;
    if (sEncodingStays(before))
        return QELMailSetPartTransferEncodingHeader(context, leaf, before.c_str());
    u8* decoded = nullptr;
    u32 length = 0;
    QELError error = sTakeDecodedBody(leaf, &decoded, &length);
    if (error)
        return error;
    QELMailBufferStats stats{};
    const char* chosen = nullptr;
    error = QELMailScanBuffer(decoded, length, &stats);
    if (!error)
        error = QELMailGetBestTransferEncoding(&stats, leaf->type.c_str(), leaf->subtype.c_str(),
                                               charset ? charset->c_str() : nullptr, flags.allow8bit,
                                               flags.strict, before.c_str(), &chosen);
    if (error) {
        std::free(decoded);
        return error;
    }
    const std::string encoding = chosen == before.c_str() ? before : std::string(chosen);
    // An encoding that leaves the bytes as they are changes only the label:
    // putting the same bytes back would keep a whole copy of the body.
    if (!CaseEqual(encoding, before) && sEncodingStays(encoding)) {
        u8* body = nullptr;
        u32 bodyLength = 0;
        error = sEncodeBody(encoding.c_str(), decoded, length, &body, &bodyLength);
        decoded = nullptr;
        if (!error && (error = QELMailSetLeafPartDataCopy(context, leaf, body, bodyLength, kQELIOVecOwned,
                                                          charset ? charset->c_str() : nullptr, nullptr, 0)))
            std::free(body);
        if (error)
            return error;
    }
    std::free(decoded);
    if (flags.fixASCII && text && stats.eightBitCount == 0 && CaseEqual(before, "7bit") && charset &&
        !CaseEqual(*charset, "US-ASCII") && (error = QELMailSetPartCharsetHeader(context, leaf, "US-ASCII")))
        return error;
    return QELMailSetPartTransferEncodingHeader(context, leaf, encoding.c_str());
}

QELError sEncodePart(QELContext* context, QELMailPart* part, const Flags& flags)
{
    switch (part->kind) {
    case kQELMailPartMultipart: {
        // The first child of a multipart/signed is what the signature covers:
        // re-encoding it would break the signature, so it stays as written.
        const bool isSigned = CaseEqual(part->subtype, "signed");
        for (size_t i = isSigned ? 1 : 0; i < part->multipart.children.size(); ++i) {
            if (QELError error = QELMailEncodePartForInternet(context, part->multipart.children[i]->child.get(),
                                                              flags.allow8bit, flags.strict, flags.fixASCII))
                return error;
        }
        return 0;
    }
    case kQELMailPartEmbedded:
        return QELMailEncodePartForInternet(context, QELMailPeekMessageTopPart(part->embedded.message.get()),
                                            flags.allow8bit, flags.strict, flags.fixASCII);
    case kQELMailPartLeaf:
        return sEncodeLeaf(context, part, flags);
    default:
        return QELProxyLogResult(kQELError_BadParameters, "QELMailEncodePartForInternet kind");
    }
}

} // namespace

QELError QELMailEncodePartForInternet(QELContext* context, QELMailPart* part, u8 allow8bit, u8 strict, u8 fixASCII)
{
    if (part == nullptr)
        return 0;
    const QELError error = Guard([&]() { return sEncodePart(context, part, Flags{allow8bit, strict, fixASCII}); });
    QELMailClearPartAnnotations(part, 1);
    return error;
}

QELError QELMailEncodeMessageForInternet(QELContext* context, QELMailMessage* message, u8 allow8bit, u8 strict,
                                         u8 fixASCII)
{
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    if (top == nullptr)
        return 0;
    const QELError error = QELMailEncodePartForInternet(context, top, allow8bit, strict, fixASCII);
    if (!error && !QELMailIsPartMIME(top))
        QELMailDeleteHeader(message->headers.get(), "MIME-Version");
    return error;
}
