// Names around attachments: the media-type and file-name extension table,
// and the names of the pieces of a partitioned encrypted message.
#pragma once

#include "QELtypes.h"

// The extension of type/subtype (ignoring case), a constant, or null.
const char* QELMailExtensionForContentType(const char* type, const char* subtype);
// Type and subtype (constants) for an extension (a leading '.' is ignored,
// case too), or two nulls. Either out may be null.
void QELMailContentTypeForExtension(const char* extension, const char** type, const char** subtype);

typedef u32 QELMailPartitionedAttachmentKind;
enum : u32 {
    kQELMailPartitionedHTMLBody = 0,          // QELexch.htm
    kQELMailPartitionedEncryptedHTMLBody = 1, // QELexch.htm.qel
    kQELMailPartitionedHTMLSignature = 2,     // QELexch.htm.sig
    // Any other value: Attachment.bin
};

// stem.ending for index 0 or 1, stem-index.ending above; a new string
// (malloc) the caller frees, null without memory.
char* QELMailMakePartitionedAttachmentName(QELMailPartitionedAttachmentKind kind, u32 index);
