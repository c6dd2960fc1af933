// Names of the pieces of a partitioned encrypted message.
#include "mail/edit/attachment_names.h"

#include <cstdio>
#include <cstdlib>

char* QELMailMakePartitionedAttachmentName(QELMailPartitionedAttachmentKind kind, u32 index)
{
    const char* stem = "QELexch";
    const char* ending = nullptr;
    switch (kind) {
    case kQELMailPartitionedHTMLBody:
        ending = "htm";
        break;
    case kQELMailPartitionedEncryptedHTMLBody:
        ending = "htm.qel";
        break;
    case kQELMailPartitionedHTMLSignature:
        ending = "htm.sig";
        break;
    default:
        stem = "Attachment";
        ending = "bin";
        break;
    }
    char* name = nullptr;
    const int written = index <= 1 ? asprintf(&name, "%s.%s", stem, ending)
                                   : asprintf(&name, "%s-%u.%s", stem, index, ending);
    return written < 0 ? nullptr : name;
}
