// libFuzzer target: the mail tree built from arbitrary bytes, without
// copying them, and written back. A built message that nothing changed is
// written back byte for byte; a changed one is written from its parts and
// read back, built or refused with a code a message can earn. The input lies
// in its own exact-size buffer, so ASan catches a read past its end, and it
// must come back unchanged.
#include "mail/mime/mail_bounds.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

#include "QELerrors.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using qelfuzz::Check;
using qelfuzz::Context;

std::string sWritten(QELMailMessage* message)
{
    const u8* data = nullptr;
    u32 length = 0;
    Check(QELMailPeekMessageData(message, &data, &length) == 0);
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Every body view of every part, through multiparts and embedded messages.
void sWalk(QELMailPart* part)
{
    if (part == nullptr)
        return;
    const u8* data = nullptr;
    u32 length = 0;
    for (u32 flags : {0u, 1u, 3u})
        QELMailPeekPartData(part, flags, &data, &length);
    QELMailPeekPartFilenameUTF8(part);
    const u32 children = QELMailGetPartMultipartCount(part);
    for (u32 i = 0; i < children; ++i)
        sWalk(QELMailPeekPartMultipartSubPart(part, i));
    if (QELMailMessage* embedded = QELMailPeekEmbeddedMessagePartMessage(part))
        sWalk(QELMailPeekMessageTopPart(embedded));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    auto copy = std::make_unique<u8[]>(size ? size : 1);
    std::memcpy(copy.get(), data, size);
    const u32 length = static_cast<u32>(size);

    QELMailMessage* message = nullptr;
    const QELError error = QELMailNewMessageFromData(Context(), copy.get(), length, nullptr, 0, &message);
    Check((error == 0) == (message != nullptr));
    if (message) {
        if (length)
            Check(sWritten(message) == std::string(reinterpret_cast<const char*>(data), size));
        sWalk(QELMailPeekMessageTopPart(message));
        // A change makes the message be written from its parts.
        Check(QELMailSetHeaderValue(Context(), QELMailPeekMessageHeaders(message), "X-Fuzz", "1", 0) == 0);
        const std::string rewritten = sWritten(message);
        QELMailMessage* again = nullptr;
        const QELError reread = QELMailNewMessageFromData(Context(), reinterpret_cast<const u8*>(rewritten.data()),
                                                          static_cast<u32>(rewritten.size()), nullptr, 1, &again);
        Check(reread == 0 || reread == kQELError_BufferTooSmall || reread == kQELError_NestingLimit ||
               reread == kQELError_MIMEStructure || reread == kQELError_MalformedField ||
               reread == kQELError_NamedGroupMissing || reread == kQELError_ParameterAbsent);
        QELMailDeleteMessage(again);
        QELMailDeleteMessage(message);
    }
    Check(std::memcmp(copy.get(), data, size) == 0);  // the tree wrote into the caller's bytes
    return 0;
}
