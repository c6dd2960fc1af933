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

// Several tests look a detached signature up by name, and each C entry
// indexes the whole message for it on every call: the walk tests its first
// 64 parts only, since every part would cost the square of the part count.
struct Walk {
    qelsecure::SignatureFinder finder;
    int partsLeft = 64;
};

QELError sEveryTest(QELMailPart* part, void* user)
{
    Walk& walk = *static_cast<Walk*>(user);
    if (walk.partsLeft-- <= 0)
        return 0;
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
    (void)walk.finder.Find(part, signature);
    (void)sIsExchangePluginModifiedMultipartEncrypted(part);
    if (part->kind == kQELMailPartEmbedded && part->embedded.message && part->embedded.message->topPart)
        (void)QELMailIterateParts(part->embedded.message->topPart.get(), sEveryTest, user, 100);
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
    Walk walk;
    (void)QELMailIterateParts(message->topPart.get(), sEveryTest, &walk, 100);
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
