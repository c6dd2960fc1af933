// A leaf whose saved headers restore a multipart or a message: the decoded
// section is that entity's body, so header block and body together replace
// the part as a whole entity.
#include "mail/decrypt/whole_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"

#include <cstring>

namespace {

// Blank runs (the line break after the armor) are no content.
QELProxyMailDecryptSection* sOnlyContentSection(QELMailDecryptData* data, u32& count)
{
    QELProxyMailDecryptSection* found = nullptr;
    count = 0;
    for (u32 i = 0; i < data->sectionCount; ++i) {
        QELProxyMailDecryptSection* section = data->sections[i];
        if (section->output == nullptr || sIsBlank(section->output, section->outputLength))
            continue;
        ++count;
        found = section;
    }
    return found;
}

} // namespace

QELError sReplaceWithRestoredWholePart(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                       QELMailDecryptData* data, const u8* headerBlock, u32 headerLength,
                                       QELMailPart** made)
{
    *made = nullptr;
    u32 count = 0;
    QELProxyMailDecryptSection* section = sOnlyContentSection(data, count);
    // Several decoded runs under one restored structure have no sound form:
    // the part stays as received rather than losing any of them.
    if (count != 1)
        return QELProxyLogResult(kQELError_MIMEStructure, "sReplaceWithRestoredWholePart sections");
    const bool needsBreak = headerLength > 0 && !(headerLength >= 2 && headerBlock[headerLength - 2] == '\r' &&
                                                   headerBlock[headerLength - 1] == '\n');
    const u64 total = u64{headerLength} + (needsBreak ? 2 : 0) + section->outputLength;
    if (total > 0xFFFFFFFFu)
        return kQELError_OutOfMemory;
    auto* bytes = static_cast<u8*>(QELNewData(QELPeekContextMemoryMgr(context->sdkContext), total));
    if (bytes == nullptr)
        return QELProxyLogResult(kQELError_OutOfMemory, "sReplaceWithRestoredWholePart");
    memcpy(bytes, headerBlock, headerLength);
    if (needsBreak)
        memcpy(bytes + headerLength, "\r\n", 2);
    memcpy(bytes + total - section->outputLength, section->output, section->outputLength);
    for (u32 i = 0; i < data->sectionCount; ++i)
        sReleaseSectionOutput(data, data->sections[i]);
    section->output = bytes;
    section->outputLength = static_cast<u32>(total);
    const char* fileName = section->fileName;
    if (QELError error = sReplaceWithFullPartDetachingOld(context, part, data, made))
        return error;
    // The entity stands in the tree already; a name it cannot take is noted.
    if (*made != nullptr && fileName != nullptr)
        QELProxyLogResult(QELMailSetPartContentTypeNameParameter(context->sdkContext, *made, fileName, nullptr, nullptr, 1),
                          "sReplaceWithRestoredWholePart file name");
    return 0;
}
