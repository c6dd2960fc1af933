// New parts made from text: an empty multipart with a fresh boundary, and
// an embedded-message part around a written message.
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/edit/tree_edits.h"

#include "QELerrors.h"
#include "core/log/logging.h"

#include <cstdio>
#include <cstring>

using namespace qelmail;

namespace {

// The subtype goes into header text: a token only.
bool sIsSubtypeToken(const char* text)
{
    if (*text == '\0')
        return false;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 33 || c > 126 || std::strchr("()<>@,;:\\\"/[]?=", c))
            return false;
    }
    return true;
}

} // namespace

QELError QELMailNewMultipart(QELContext* context, const char* subtype, const QELMailAnnotation* annotation,
                             QELMailPart** part)
{
    if (part)
        *part = nullptr;
    if (subtype == nullptr)
        subtype = "mixed";
    if (part == nullptr || !sIsSubtypeToken(subtype))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewMultipart bad parameters");
    u32 words[4] = {};
    if (QELError error = QELContextGetRandomBytes(context, words, sizeof words))
        return QELProxyLogResult(error, "QELMailNewMultipart random bytes");
    return Guard([&]() -> QELError {
        char boundary[64];
        std::snprintf(boundary, sizeof boundary, "QEL_Tesserand_%08X_%08X_%08X_%08X", words[0], words[1], words[2],
                      words[3]);
        const std::string text =
            std::string("Content-Type: multipart/") + subtype + ";\r\n\tboundary=\"" + boundary + "\"\r\n\r\n";
        const QELError error = QELMailNewPartFromData(context, reinterpret_cast<const u8*>(text.data()),
                                                      static_cast<u32>(text.size()), annotation, 1, part);
        // Written in the regenerated form: with its closing delimiter.
        if (!error && *part)
            QELMailPartChangedInt(*part, false, true);
        return error;
    });
}

QELError QELMailNewEmbeddedMessagePartFromMessage(QELContext* context, const QELMailAnnotation* annotation,
                                                  const u8* headerText, u32 length, QELMailMessage* message,
                                                  QELMailPart** part)
{
    if (part)
        *part = nullptr;
    if (headerText == nullptr || message == nullptr || part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewEmbeddedMessagePartFromMessage bad parameters");
    QELIOVec text{};
    QELError error = QELIOVecAppendData(&text, headerText, length, kQELIOVecReference);
    if (!error)
        error = QELIOVecAppendData(&text, "\r\n", 2, kQELIOVecReference);
    // The message byte for byte: the line end before the next delimiter
    // belongs to the delimiter, so none is added after it.
    if (!error)
        error = QELMailAppendMessageToIOVec(&text, message, 0, 0);
    const u8* data = nullptr;
    u32 dataLength = 0;
    if (!error)
        error = QELIOVecPeekData(&text, &data, &dataLength);
    if (!error)
        error = QELMailNewPartFromData(context, data, dataLength, annotation, 1, part);
    QELFreeIOVecData(&text);
    return error;
}
