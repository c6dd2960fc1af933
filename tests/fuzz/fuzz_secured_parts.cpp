// libFuzzer target: the QEL-EML buffer test on the raw input, then the
// input parsed as a message and every secured-part test run on every part
// (embedded messages included); the written message must not change.
#include "fuzz_support.h"
#include "mail/secure/detached_signature.h"
#include "mail/secure/secured_parts.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_visitor.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// One signature finder serves the whole walk, as in the library's own walks:
// the C entry builds an index of the message on every call, so calling it for
// every part would cost the square of the part count.
QELError sEveryTest(QELMailPart* part, void* finder)
{
    u8 flag = 0;
    for (u8 acceptSigned : {0, 1}) {
        for (u8 anyPart : {0, 1})
            (void)QELMailIsPartSecured(part, acceptSigned, anyPart, &flag);
        (void)QELMailMultipartIsSMIMEOrQELMIMESecured(part, acceptSigned, &flag);
        (void)QELMailMultipartIsSMIMESecured(part, acceptSigned, &flag);
    }
    QELMailSecurityFormat format = 0;
    (void)QELMailGetPartSecurityFormat(part, &format);
    qelfuzz::Check(format == 'E' || format == 'S' || format == 'M' || format == 'L' || format == 99);
    (void)QELMailIsPartSecuredWith(part, 99, &flag);
    (void)QELMailIsPartSigned(qelfuzz::Context(), part, 0, &flag);
    (void)QELMailIsPartQELEMLSecured(part, &flag);
    QELMailPart* signature = nullptr;
    (void)static_cast<qelsecure::SignatureFinder*>(finder)->Find(part, signature);
    (void)sIsExchangePluginModifiedMultipartEncrypted(part);
    if (part->kind == kQELMailPartEmbedded && part->embedded.message && part->embedded.message->topPart)
        (void)QELMailIterateParts(part->embedded.message->topPart.get(), sEveryTest, finder, 100);
    return 0;
}

std::string sWritten(QELMailMessage* message)
{
    const u8* data = nullptr;
    u32 length = 0;
    if (QELMailPeekMessageData(message, &data, &length) != 0 || data == nullptr)
        return "<none>";
    return std::string(reinterpret_cast<const char*>(data), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    auto copy = std::make_unique<u8[]>(size ? size : 1);
    std::memcpy(copy.get(), bytes, size);
    u8 eml = 0;
    qelfuzz::Check(QELMailIsBufferQELEML(copy.get(), static_cast<u32>(size), &eml) == 0);

    QELMailMessage* message = nullptr;
    if (QELMailNewMessageFromData(qelfuzz::Context(), copy.get(), static_cast<u32>(size), nullptr, 0, &message) != 0)
        return 0;
    const std::string before = sWritten(message);
    qelsecure::SignatureFinder finder;
    (void)QELMailIterateParts(message->topPart.get(), sEveryTest, &finder, 100);
    QELMailPart* signature = nullptr;
    (void)QELMailFindDetachedSignatureForPart(message->topPart.get(), &signature);
    u8 flag = 0;
    (void)QELMailIsMessageSecured(message, 1, &flag);
    (void)QELMailIsMessageSecuredSMIME(message, 1, &flag);
    (void)QELMailIsMessageSigned(qelfuzz::Context(), message, 0, &flag);
    qelfuzz::Check(sWritten(message) == before);
    QELMailDeleteMessage(message);
    return 0;
}
