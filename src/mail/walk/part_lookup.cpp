// Lookups of parts by file name and Content-ID.
#include "mail/walk/part_lookup.h"

#include "core/text/string_utils.h"
#include "mail/tree/mail_tree.h"

QELMailPart* QELMailFindPartByFileName(QELMailPart* part, const char* fileName)
{
    if (part == nullptr || fileName == nullptr)
        return nullptr;
    if (part->fileName && StrCaseEqual(part->fileName->c_str(), fileName))
        return part;
    if (part->kind != kQELMailPartMultipart)
        return nullptr;
    for (const auto& section : part->multipart.children) {
        if (QELMailPart* found = QELMailFindPartByFileName(section->child.get(), fileName))
            return found;
    }
    return nullptr;
}

QELMailPart* QELMailFindPartByContentID(QELMailPart* part, const char* contentID)
{
    if (part == nullptr || contentID == nullptr)
        return nullptr;
    if (part->headers && StrCaseEqual(QELMailPeekHeaderValue(part->headers.get(), "Content-ID"), contentID))
        return part;
    if (part->kind == kQELMailPartMultipart) {
        for (const auto& section : part->multipart.children) {
            if (QELMailPart* found = QELMailFindPartByContentID(section->child.get(), contentID))
                return found;
        }
        return nullptr;
    }
    if (part->kind == kQELMailPartEmbedded && part->embedded.message)
        return QELMailFindPartByContentID(part->embedded.message->topPart.get(), contentID);
    return nullptr;
}
