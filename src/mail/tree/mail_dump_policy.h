// What the mail library's journal dumps may show. Structure, names and
// lengths always; header and parameter values, file names and other text
// of a part unless the part holds decrypted content; body bytes only at the
// "debug and data" log level and never for decrypted content. A part holds
// decrypted content when an annotation of its own (any leaf section's, or a
// multipart's or embedded message's own) or of a part above it says it was
// decrypted, or when it lies in a message marked as holding decrypted
// content (QELMailMessage::holdsDecryptedContent), at any depth.
#pragma once

#include "QELtypes.h"

struct QELMailAnnotation;
struct QELMailHeaders;
struct QELMailMessage;
struct QELMailPart;

// The annotation records decrypted content.
bool QELMailAnnotationSaysDecryptedInt(const QELMailAnnotation* annotation);
// The part's own annotations say it was decrypted (not those above it).
bool QELMailPartOwnAnnotationSaysDecryptedInt(const QELMailPart* part);
// The message, or one that holds it as an embedded message, is marked as
// holding decrypted content.
bool QELMailIsMessageMarkedDecryptedInt(const QELMailMessage* message);
// The part or a part above it (across embedded messages) was decrypted, or
// the part lies in a marked message.
bool QELMailIsPartDecryptedInt(const QELMailPart* part);
// The message sits in decrypted content or in a marked message, or its
// top part's own annotation says it was decrypted.
bool QELMailIsMessageDecryptedInt(const QELMailMessage* message);
// The headers belong to a decrypted part or message.
bool QELMailAreHeadersDecryptedInt(const QELMailHeaders* headers);
