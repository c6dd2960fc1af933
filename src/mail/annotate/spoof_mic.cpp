// The message-integrity header: signing the top part into
// "X-QEL-Tesserand-MIC" and checking that a header is a detached signature
// by the configured key over exactly this message's top part.
#include "mail/annotate/spoof_defence.h"
#include "mail/annotate/spoof_mic_check.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/buffer_scan.h"
#include "mail/codec/base64.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr char kFieldStart[] = "X-QEL-Tesserand-MIC: ";
constexpr u32 kFirstLineCharacters = 53;  // 74 with the name
constexpr u32 kFoldedLineCharacters = 73;  // after the tab

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
struct SDKDataDeleter {
    void operator()(void* p) const { QELFreeData(p); }
};
struct KeyDBDeleter {
    void operator()(QELKeyDB* db) const { QELFreeKeyDB(db); }
};

// The top part's full form without white space at either end. The bytes
// belong to the tree's cache.
QELError sSignedText(QELMailMessage* message, const u8** text, u32* length)
{
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    if (top == nullptr)
        return kQELError_BadParameters;
    QELError error = QELMailPeekPartFullCache(top, text, length);
    if (!error)
        QELMailTrimWhitespace(text, length);
    return error;
}

// "X-QEL-Tesserand-MIC: " and 53 characters, then lines of a tab and up to
// 73 characters, CR LF after each, and the empty line that ends the block.
std::string sFoldedHeader(const char* base64, u32 length)
{
    std::string text(kFieldStart);
    const u32 first = length < kFirstLineCharacters ? length : kFirstLineCharacters;
    text.append(base64, first);
    for (u32 at = first; at < length; at += kFoldedLineCharacters) {
        text += "\r\n\t";
        text.append(base64 + at, length - at < kFoldedLineCharacters ? length - at : kFoldedLineCharacters);
    }
    text += "\r\n\r\n";
    return text;
}

QELError sSpoofDetectEventHandler(QELContext*, QELEvent* event, void* user)
{
    auto* data = static_cast<SpoofDetectSigVerifyData*>(user);
    if (event->type < 32)
        data->eventTypes |= 1u << event->type;
    switch (event->type) {
    case kQELEvent_BeginLex:
        data->inDetachedSignature = 0;
        return 0;
    case kQELEvent_Analyze:
        ++data->sections;
        // Only detached signatures are looked at: a signed or encrypted
        // message in the header would be verified over its own text, or
        // decrypted with the key's secret part.
        if (event->data.analyzeData.sectionType != kQELSection_DetachedSignature) {
            ++data->otherSections;
            return kQELError_SkipSection;
        }
        return 0;
    case kQELEvent_DetachedSignature:
        data->inDetachedSignature = 1;
        return 0;
    case kQELEvent_Signature:
        data->seen = 1;
        data->signature = event->data.signatureData;
        if (data->inDetachedSignature && event->data.signatureData.verified)
            ++data->goodSignatures;
        else
            ++data->otherSignatures;
        return 0;
    default:
        return 0;
    }
}

} // namespace

QELError QELMailVerifySpoofSignatureInt(QELContext* context, const u8* signature, u32 signatureLength,
                                        const u8* text, u32 textLength, QELKeyDBObj* key, u8* verified,
                                        SpoofDetectSigVerifyData* record)
{
    if (verified)
        *verified = 0;
    if (context == nullptr || signature == nullptr || text == nullptr || key == nullptr || verified == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailVerifySpoofSignatureInt");
    QELKeyDB* made = nullptr;
    QELError error = QELNewKeyDB(context, &made);
    const std::unique_ptr<QELKeyDB, KeyDBDeleter> db(made);
    if (!error)
        error = QELCopyKeyDBObj(key, db.get(), nullptr);
    if (error)
        return QELProxyLogResult(error, "QELMailVerifySpoofSignatureInt key database");
    SpoofDetectSigVerifyData seen;
    error = QELDecode(context, QELOEventHandler(sSpoofDetectEventHandler, &seen),
                      QELOInputBuffer(signature, signatureLength),
                      QELODetachedSig(QELOInputBuffer(text, textLength), QELOLastOption), QELOKeyDBRef(db.get()),
                      QELOLastOption);
    if (record)
        *record = seen;
    if (error)
        return QELProxyLogResult(error, "QELMailVerifySpoofSignatureInt decode");
    *verified = seen.sections > 0 && seen.otherSections == 0 && seen.goodSignatures > 0 && seen.otherSignatures == 0;
    return 0;
}

QELError QELMailAlreadySpoofDetected(QELContext* context, QELMailMessage* message, QELKeyDBObj* key, u8* verified)
{
    if (context == nullptr || message == nullptr || verified == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAlreadySpoofDetected");
    *verified = 0;
    const char* value = key ? QELMailPeekHeaderValue(QELMailPeekMessageHeaders(message), kQELMailMICHeaderName)
                            : nullptr;
    if (value == nullptr)
        return 0;
    const u8* text = nullptr;
    u32 textLength = 0;
    QELError error = sSignedText(message, &text, &textLength);
    if (error)
        return QELProxyLogResult(error, "QELMailAlreadySpoofDetected signed text");
    u8* decoded = nullptr;
    u32 decodedLength = 0;
    error = QELMailBase64Decode(value, static_cast<u32>(std::strlen(value)), &decoded, &decodedLength);
    const std::unique_ptr<u8, FreeDeleter> owner(decoded);
    if (error)
        return QELProxyLogResult(error, "QELMailAlreadySpoofDetected base64");
    return QELMailVerifySpoofSignatureInt(context, decoded, decodedLength, text, textLength, key, verified, nullptr);
}

QELError QELMailAddSpoofDetectHeader(QELContext* context, QELMailMessage* message, QELKeyDBObj* key)
{
    if (context == nullptr || message == nullptr || key == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAddSpoofDetectHeader");
    const u8* text = nullptr;
    u32 textLength = 0;
    QELError error = sSignedText(message, &text, &textLength);
    if (error)
        return QELProxyLogResult(error, "QELMailAddSpoofDetectHeader signed text");
    void* out = nullptr;
    u32 outLength = 0;
    error = QELEncode(context, QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &outLength),
                      QELOInputBuffer(text, textLength), QELODetachedSig(QELOLastOption),
                      QELOSignWithKey(key, QELOLastOption), QELOOutputFormat(1), QELOLastOption);
    const std::unique_ptr<void, SDKDataDeleter> signature(out);
    if (error)
        return QELProxyLogResult(error, "QELMailAddSpoofDetectHeader sign");
    char* base64 = nullptr;
    u32 base64Length = 0;
    error = QELMailBase64Encode(static_cast<const u8*>(signature.get()), outLength, 0, &base64, &base64Length);
    const std::unique_ptr<char, FreeDeleter> encoded(base64);
    if (error)
        return QELProxyLogResult(error, "QELMailAddSpoofDetectHeader base64");
    return qelmail::Guard([&]() -> QELError {
        const std::string header = sFoldedHeader(encoded.get(), base64Length);
        return QELMailAddHeadersFromData(context, QELMailPeekMessageHeaders(message),
                                         reinterpret_cast<const u8*>(header.data()), static_cast<u32>(header.size()),
                                         0, 1);
    });
}
