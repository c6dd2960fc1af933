// Edits of the mail tree: new parts, inserting, replacing, collapsing and
// removing parts, the doomed-part sweep, decoding a leaf, and the header
// edits that name a part's file or make it inline. Header and parameter
// changes go through mail_headers.h; building from views, leaf sections and
// the top part are in mail_tree.h.
//
// Detached parts (made here, removed, or the old part of a replacement)
// belong to the caller until they are inserted, made a top part or freed.
// A failing edit leaves the tree as it was. Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailPart;
struct QELMailMessage;
struct QELMailAnnotation;

// Constructors.
// A detached, empty multipart/<subtype> ("mixed" when none is given) with a
// boundary "QEL_Tesserand_%08X_%08X_%08X_%08X" from 16 random bytes of the
// context. -12000 without out pointer or for a subtype that is not a token.
QELError QELMailNewMultipart(QELContext* context, const char* subtype, const QELMailAnnotation* annotation,
                             QELMailPart** part);
// A detached part of `headerText` (ending with CRLF; normally a Content-Type
// of message/rfc822) over the written message. -12000 without header text,
// message or out pointer.
QELError QELMailNewEmbeddedMessagePartFromMessage(QELContext* context, const QELMailAnnotation* annotation,
                                                  const u8* headerText, u32 length, QELMailMessage* message,
                                                  QELMailPart** part);

// Structure.
// Detaches and frees the part; none ignored.
void QELMailDeletePart(QELMailPart* part);
// Inserts `child` (detached first) at `index` (clamped) with a generated
// delimiter. With `flatten`, a multipart/mixed child going into a
// multipart/mixed gives its children instead (recursively) and its
// annotation to the target, and is freed. -12000 when the target is not a
// multipart, the child is missing, or the child is the target or one of its
// ancestors. The target's caches are left to the caller. On failure the
// child (with the children not yet moved) stays the caller's.
QELError QELMailInsertChildPart(QELMailPart* multipart, u32 index, QELMailPart* child, u8 flatten);
QELError QELMailAppendChildPart(QELMailPart* multipart, QELMailPart* child, u8 flatten);
// `replacement` (detached first) takes the place of `old` in its multipart
// or as its message's top part; `old` is detached and the caller's. A
// multipart/mixed replacement with children going into a multipart/mixed is
// spliced: its children take old's place in order, it is freed and
// `merged` (optional) set. Caches above the changed place and the message's
// serialised form are dropped. Missing parts: success, nothing done. -12000
// when the replacement is `old`'s ancestor.
QELError QELMailReplacePartWithPart(QELMailPart* old, QELMailPart* replacement, u8* merged);
// A multipart with exactly one child is replaced by that child (in its
// parent multipart, or as its message's top part; anywhere else only with
// `force`), the child inherits the multipart's annotation when it has none
// of its own, the multipart is freed and *part becomes the child.
void QELMailReplaceMultipartWithOnlyChild(QELMailPart** part, u8 force);

// Doomed parts.
QELError QELMailDoomPart(QELMailPart* part, u8 doomed);
u32 QELMailIsPartDoomed(QELMailPart* part);
// Detaches and frees every doomed part reachable from the root (embedded
// messages are not entered), the root itself included.
QELError QELMailDeleteDoomedParts(QELMailPart* root);

// Replaces a quoted-printable or base64 text leaf's body by its decoded
// bytes in one section, labelled "BINARY". -12000 unless a text leaf.
QELError QELMailDecodeLeafPart(QELContext* context, QELMailPart* leaf);

// Header edits.
// Removes the Content-Type "name" parameters and the first
// Content-Disposition header. Returns 0.
QELError QELMailMakePartInline(QELMailPart* part);
// Writes the file name into the Content-Disposition "filename" (when the
// part is an attachment, `force` is set or it has one) and the Content-Type
// "name" parameter, as encoded words in `charset` ("utf-8" when none) or in
// the RFC 2231 form the parameter already has.
QELError QELMailSetPartFileName(QELContext* context, QELMailPart* part, const char* fileNameUTF8,
                                const char* charset, u8 force);
QELError QELMailSetPartContentTypeNameParameter(QELContext* context, QELMailPart* part, const char* nameUTF8,
                                                const char* charset, char* encodedName, u8 force);
