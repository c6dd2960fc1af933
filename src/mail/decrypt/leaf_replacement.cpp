// The leaf that takes a decoded part's place: its headers are the old
// part's, or the ones the encrypting side saved, and its body the decoded
// sections.
#include "mail/decrypt/decrypt_replace.h"
#include "mail/decrypt/whole_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/decrypt/decrypted_isolation.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr char kBinary[] = "Content-Transfer-Encoding: binary\r\n\r\n";
constexpr char k8bit[] = "Content-Transfer-Encoding: 8bit\r\n\r\n";

bool sIsSaved(const char* name)
{
    return name != nullptr && strlen(name) > kQELMailSavedHeaderPrefixLength &&
           strncasecmp(name, kQELMailSavedHeaderPrefix, kQELMailSavedHeaderPrefixLength) == 0;
}

bool sIsContentID(const char* name)
{
    return name != nullptr && strncasecmp(name, "Content-ID", 10) == 0;
}

// A saved header goes back under the name it preserves, otherwise exactly
// as stored.
QELError sAppendSavedHeader(QELMailBytes& block, QELMailHeader* header)
{
    QELMailBytes one;
    const u8* text = nullptr;
    u32 length = 0;
    QELError error = QELMailAppendHeaderToIOVec(one.get(), header, 1);
    if (!error)
        error = QELIOVecPeekData(one.get(), &text, &length);
    if (error || length <= kQELMailSavedHeaderPrefixLength)
        return error;
    return QELIOVecAppendDataCopy(block.get(), text + kQELMailSavedHeaderPrefixLength,
                                  length - kQELMailSavedHeaderPrefixLength, 1);
}

// Content-IDs are kept only while nothing was decrypted: a reference into
// decrypted content must not point at a part that kept the old identity.
QELError sBuildHeaderBlock(QELMailDecryptAndVerifyContext* context, QELMailPart* part, QELMailBytes& block,
                           u8& restoredSaved)
{
    QELMailHeaders* headers = QELMailPeekPartHeaders(part);
    const bool keepContentIDs = !context->result->encrypted;
    QELMailHeader* lastContentID = nullptr;
    const u32 count = QELMailGetHeaderCount(headers);
    for (u32 i = 0; i < count; ++i) {
        QELMailHeader* header = QELMailPeekHeaderAtIndex(headers, i);
        const char* name = QELMailPeekHeaderName(header);
        QELError error = 0;
        if (sIsSaved(name)) {
            if (!restoredSaved) {
                block.Clear();
                restoredSaved = 1;
                if (keepContentIDs && lastContentID != nullptr)
                    error = QELMailAppendHeaderToIOVec(block.get(), lastContentID, 1);
            }
            if (!error)
                error = sAppendSavedHeader(block, header);
        } else if (!restoredSaved) {
            error = QELMailAppendHeaderToIOVec(block.get(), header, 1);
            if (sIsContentID(name))
                lastContentID = header;
        } else if (keepContentIDs && sIsContentID(name)) {
            error = QELMailAppendHeaderToIOVec(block.get(), header, 1);
        }
        if (error)
            return error;
    }
    return QELIOVecAppendDataCopy(block.get(), "\r\n", 2, 1);
}

// A leaf from the header block; restored headers that make a multipart or
// a message yield none, the header block then being that entity's.
QELError sMakeLeaf(QELMailDecryptAndVerifyContext* context, QELMailPart* old, QELMailDecryptData* data,
                   QELMailBytes& block, QELMailPart*& made)
{
    u8 restoredSaved = 0;
    const u8* text = nullptr;
    u32 length = 0;
    QELError error = sBuildHeaderBlock(context, old, block, restoredSaved);
    if (!error)
        error = QELIOVecPeekData(block.get(), &text, &length);
    if (!error)
        error = QELMailNewPartFromData(context->sdkContext, text, length, nullptr, 1, &made);
    if (error)
        return error;
    if (!QELMailIsPartLeaf(made)) {
        QELMailDeletePart(made);
        made = nullptr;
        return 0;
    }
    const char* encoding = nullptr;
    if (!QELMailIsPartText(made, nullptr, nullptr))
        encoding = kBinary;
    else if (QELMailGetHeaderCount(QELMailPeekPartHeaders(old)) > 0)
        encoding = k8bit;
    if (encoding != nullptr &&
        (error = QELMailAddHeadersFromData(context->sdkContext, QELMailPeekPartHeaders(made),
                                           reinterpret_cast<const u8*>(encoding), strlen(encoding), 0, 0)))
        return error;
    i32 budget = kQELMailNestedDecodeBudget;
    if ((error = sAddDecryptDataToMailMIMEPart(context, made, data, QELMailGetPartIsAttachmentFlag(made),
                                               restoredSaved, &budget)))
        return error;
    return sIsolateFilledLeaf(context, made);
}

} // namespace

QELError sReplaceMailMIMEPartDataWithDecryptData(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                                 QELMailDecryptData* data, QELMailPart** newPart)
{
    *newPart = part;
    QELMailPart* made = nullptr;
    QELError error = sReplaceWithQELEMLSection(context, part, data, &made);
    if (error || made != nullptr) {
        if (!error)
            *newPart = made;
        return error;
    }
    QELMailBytes block;
    error = sMakeLeaf(context, part, data, block, made);
    if (!error && made == nullptr) {
        const u8* text = nullptr;
        u32 length = 0;
        if (!(error = QELIOVecPeekData(block.get(), &text, &length)) &&
            !(error = sReplaceWithRestoredWholePart(context, part, data, text, length, &made)))
            *newPart = made;
        return error;
    }
    if (!error)
        error = QELMailReplacePartWithPart(part, made, nullptr);
    if (error) {
        QELMailDeletePart(made);
        return QELProxyLogResult(error, "sReplaceMailMIMEPartDataWithDecryptData");
    }
    *newPart = made;
    return 0;
}

QELError sMergeAndReplaceDecodedPart(QELMailDecryptAndVerifyContext* context, QELMailPart** reference,
                                     QELMailDecryptData* data, u8* changed)
{
    QELMailPart* part = *reference;
    QELError error = sMergeOuterAnnoWithInner(part, data);
    QELMailPart* replacement = nullptr;
    if (!error)
        error = sReplaceMailMIMEPartDataWithDecryptData(context, part, data, &replacement);
    if (error || replacement == part)
        return error;
    QELMailDeletePart(part);
    *reference = replacement;
    *changed = 1;
    return 0;
}
