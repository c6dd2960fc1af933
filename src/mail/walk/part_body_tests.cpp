// Questions about the bodies of parts: white space only, uuencoded files.
#include "mail/walk/part_predicates.h"

#include "core/buffers/iovec.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"
#include "mail/tree/mail_tree.h"

#include <cctype>
#include <cstring>

namespace {

bool sAllSpace(const u8* data, u32 length)
{
    for (u32 i = 0; i < length; ++i) {
        if (!std::isspace(data[i]))
            return false;
    }
    return true;
}

bool sIsOctal(u8 c)
{
    return c >= '0' && c <= '7';
}

} // namespace

QELError QELMailIsLeafPartSectionAllWhitespace(QELMailPart* leaf, u32 index, u8* result)
{
    if (result)
        *result = 0;
    if (leaf == nullptr || result == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIsLeafPartSectionAllWhitespace bad parameters");
    QELIOVec decoded{};
    QELError error = QELMailAppendLeafPartSegmentToIOVec(leaf, &decoded, 1, index);
    if (!error) {
        bool space = decoded.count > 0;
        for (u32 i = 0; space && i < decoded.count; ++i)
            space = sAllSpace(static_cast<const u8*>(decoded.items[i].data), decoded.items[i].length);
        *result = space;
    }
    QELFreeIOVecData(&decoded);
    return error;
}

QELError QELMailIsPartAllWhitespace(QELMailPart* part, u8* result)
{
    if (result == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIsPartAllWhitespace bad parameters");
    *result = 0;
    if (!QELMailIsPartText(part, nullptr, nullptr))
        return 0;
    const u8* data = nullptr;
    u32 length = 0;
    const QELError error = QELMailPeekPartData(part, 1, &data, &length);
    if (error)
        return error;
    *result = sAllSpace(data, length);
    return 0;
}

u32 QELMailIsMessageUUEncoded(QELMailMessage* message)
{
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    if (top == nullptr || top->kind != kQELMailPartLeaf)
        return 0;
    if (!top->type.empty() && !QELMailIsPartOfType(top, "text", "plain"))
        return 0;
    const u8* data = nullptr;
    u32 length = 0;
    if (QELMailPeekPartData(top, 1, &data, &length) != 0 || data == nullptr)
        return 0;
    QELMailTrimWhitespace(&data, &length);
    static const char kBegin[] = "begin ";
    return length >= 11 && std::memcmp(data, kBegin, 6) == 0 && sIsOctal(data[6]) &&
           sIsOctal(data[7]) && sIsOctal(data[8]) && data[9] == ' ';
}
