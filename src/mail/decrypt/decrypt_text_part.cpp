// Text bodies other than HTML: inline armor and clear-signed text decoded
// in place, the charset repair for mail that passed through a Notes
// server, then the part replaced by its sections.
#include "mail/decrypt/decrypt_walk.h"

#include "QELerrors.h"
#include "core/text/unicode.h"
#include "mail/codec/charset_convert.h"
#include "mail/codec/charset_names.h"
#include "mail/decrypt/clear_signed_retry.h"
#include "mail/decrypt/decrypt_decodes.h"
#include "mail/decrypt/decrypt_replace.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* kIgnoredLabel = "sDecryptAndVerifyTextPart (ignored recursive decode error)";

// A Notes server labels text US-ASCII (or nothing) whatever it holds.
bool sNeedsCharsetRepair(QELMailPart* part, const char* partCharset)
{
    if (QELMailGetPartIsAttachmentFlag(part))
        return false;
    QELMailMessage* message = QELMailPeekPartMessage(part);
    if (message == nullptr || QELMailPeekHeaderValue(QELMailPeekMessageHeaders(message), "X-MIMETrack") == nullptr)
        return false;
    return partCharset == nullptr || strcasecmp(partCharset, "US-ASCII") == 0;
}

// Every armor block the crypto layer reads in text starts so; text without
// it goes through the layer only to be copied back unchanged.
bool sMayHoldArmor(const u8* bytes, u32 length)
{
    constexpr char kBegin[] = "-----BEGIN PGP ";
    return memmem(bytes, length, kBegin, sizeof kBegin - 1) != nullptr;
}

bool sAllWhite(const u8* bytes, u32 length)
{
    for (u32 i = 0; i < length; ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n')
            return false;
    }
    return true;
}

// The longest section with more than white space decides.
const char* sRepairedCharset(QELMailDecryptData* data)
{
    const QELProxyMailDecryptSection* longest = nullptr;
    for (u32 i = 0; i < data->sectionCount; ++i) {
        const QELProxyMailDecryptSection* section = data->sections[i];
        if (section->output == nullptr || sAllWhite(section->output, section->outputLength))
            continue;
        if (longest == nullptr || section->outputLength > longest->outputLength)
            longest = section;
    }
    if (longest == nullptr || !qelIsntUTF8String(longest->output, longest->outputLength))
        return "UTF-8";
    u8* converted = nullptr;
    u32 convertedLength = 0;
    const QELError error =
        QELMailConvertCharacters("shift-jis", "utf-8", longest->output, longest->outputLength, &converted,
                                 &convertedLength, 0);
    free(converted);
    return error == 0 ? "SHIFT-JIS" : "UTF-8";
}

} // namespace

QELError sDecryptAndVerifyTextPart(QELMailDecryptAndVerifyContext* context, QELMailPart** reference, u8* changed)
{
    QELMailPart* part = *reference;
    const char* partCharset = QELMailGetOfficialCharsetName(QELMailPeekPartCharset(part));
    const bool repair = sNeedsCharsetRepair(part, partCharset);
    const u32 flags = partCharset != nullptr && strcasecmp(partCharset, "utf-7") == 0 ? 3 : 1;
    const u8* body = nullptr;
    u32 length = 0;
    if (QELError error = QELMailPeekPartDataInPlace(part, flags, &body, &length))
        return sDeferPartError(context, error, kIgnoredLabel);
    if (length == 0 || !sMayHoldArmor(body, length))
        return 0;  // nothing that could be protected
    QELMailDecryptDataHolder data;
    QELError error = sInitializeQELMailDecryptData(context, 'L', data.get(), nullptr);
    if (!error)
        error = sDecryptAndVerifyTextData(context, body, length, data.get());
    if (error || !data->secured)
        return sDeferPartError(context, error, kIgnoredLabel);
    if ((error = sRecomputeClearSignedFailedSignature(context, part, data.get(), body, length, partCharset)))
        return sDeferPartError(context, error, kIgnoredLabel);
    if (repair && (error = QELMailSetPartCharsetHeader(context->sdkContext, part, sRepairedCharset(data.get()))))
        return sDeferPartError(context, error, kIgnoredLabel);
    return sDeferPartError(context, sMergeAndReplaceDecodedPart(context, reference, data.get(), changed),
                           kIgnoredLabel);
}
