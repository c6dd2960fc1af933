// The mail message tree: the editable form of a message on which every
// rewriting step works. A message holds its own header list and a tree of
// leaves ('L'), multiparts ('M') and embedded messages ('E'). A tree built
// from bytes keeps the exact bytes of every record next to the parsed
// values, and a message or part that nothing in or below it changed is
// written back from those bytes; changed ones are written in the regenerated
// form (canonical closing delimiter, non-content headers first, MIME-Version
// added).
//
// Body views come in forms 0 (as written), 1 (transfer-decoded) and 3
// (decoded and converted to UTF-8); 2 is refused with -12000. Building and
// appending take a copy flag: copy the bytes, or refer to the caller's,
// which must then outlive the tree. Peek functions return what the tree
// owns. Trees nest at most 100 levels (-12563); a message with more than
// 20 000 parts, a header block of more than 10 000 fields or more than
// 100 000 fields and parameters in all is refused with -11998
// (mail/mime/mail_bounds.h).
// Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_bytes.h"
#include "mail/tree/mail_headers.h"
#include "mail/mime/mail_bounds.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct QELMIMEMessage;
struct QELMIMEPart;

inline constexpr u32 kQELMailPartLeaf = 'L';
inline constexpr u32 kQELMailPartMultipart = 'M';
inline constexpr u32 kQELMailPartEmbedded = 'E';

// One run of a leaf body, in the part's transfer encoding.
struct QELMailLeafPartSection {
    QELMailBytes data;
    std::optional<std::string> charset;  // none: the part's charset
    QELMailAnnotationPtr annotation;
};

// One child of a multipart with the exact text before it: from the CRLF that
// ends the previous line through the CRLF that ends the delimiter line.
struct QELMailMultipartSection {
    std::unique_ptr<QELMailPart> child;
    QELMailBytes delimiter;
};

struct QELMailBodyCache {
    const u8* data = nullptr;
    u32 length = 0;
    u8 owned = 0;
};

struct QELMailPart {
    QELMailMessage* message = nullptr;  // not owned; null while detached
    // The multipart that holds it; for the top part of an embedded message,
    // the embedded-message part. Not owned.
    QELMailPart* parent = nullptr;
    std::string type = "text";
    std::string subtype = "plain";
    std::string transferEncoding = "7bit";
    u8 attachment = 0;
    std::optional<std::string> fileName;  // UTF-8; '/' and control bytes read as '_'
    std::unique_ptr<QELMailHeaders> headers;
    QELMailBytes separator;  // blank line (and a multipart's preamble)
    u32 kind = 0;

    struct Leaf {
        std::optional<std::string> charset;
        std::vector<std::unique_ptr<QELMailLeafPartSection>> sections;
    } leaf;
    struct Multipart {
        std::string boundary;
        std::vector<std::unique_ptr<QELMailMultipartSection>> children;
        QELMailBytes closingDelimiter;
        QELMailAnnotationPtr annotation;
    } multipart;
    struct Embedded {
        std::unique_ptr<QELMailMessage> message;
        QELMailAnnotationPtr annotation;
    } embedded;

    QELMailBytes trailer;  // a multipart's epilogue
    QELMailBodyCache bodyCaches[4];
    QELMailBytes fullPartCache;
    u8 doomed = 0;
    // Scratch of QELMailSetPartMessage: the part's index among its parent's
    // children while that walk is below the parent. Meaningless otherwise.
    size_t walkPosition = 0;

    // Exact source: the header block, and everything after it (separator,
    // body, trailer), each kept while unchanged.
    QELMailExactBytes exactHeader;
    QELMailExactBytes exactBody;
    QELMailBacking backing;

    QELMailPart() = default;
    ~QELMailPart();
    QELMailPart(const QELMailPart&) = delete;
    QELMailPart& operator=(const QELMailPart&) = delete;
};

struct QELMailMessage {
    std::unique_ptr<QELMailHeaders> headers;  // never null once built
    std::unique_ptr<QELMailPart> topPart;
    QELIOVec* serialised = nullptr;  // owned
    QELMailPart* container = nullptr;  // the embedded-message part holding it
    QELMailExactBytes exact;           // the whole message as written
    QELMailBacking backing;
    // Set once decryption changed the message: the journal's dumps then
    // withhold the content of every part of it, embedded messages included,
    // also after the annotations that recorded the decryption are cleared.
    bool holdsDecryptedContent = false;

    QELMailMessage() = default;
    ~QELMailMessage();
    QELMailMessage(const QELMailMessage&) = delete;
    QELMailMessage& operator=(const QELMailMessage&) = delete;
};

// Building and deleting.
QELError QELMailNewMessageFromData(QELContext* context, const u8* data, u32 length,
                                   const QELMailAnnotation* annotation, u8 copy,
                                   QELMailMessage** message);
QELError QELMailNewMessageFromQELMIMEMessageRef(QELContext* context, QELMIMEMessage* view,
                                                const QELMailAnnotation* annotation, u8 copy,
                                                QELMailMessage** message);
QELError QELMailNewMailMIMEMessageFromQELMIMEPartRef(QELContext* context, QELMIMEPart* top,
                                                     const QELMailAnnotation* annotation, u8 copy,
                                                     u32 depth, QELMailMessage** message);
void QELMailDeleteMessage(QELMailMessage* message);
QELError QELMailCloneMessage(QELContext* context, QELMailMessage* source, QELMailMessage** clone);
QELError QELMailNewMessageWithRootPart(QELContext* context, const u8* headerText, u32 length,
                                       QELMailPart* root, QELMailMessage** message);
// Makes the part the top part; the previous one is neither detached nor
// freed. Drops the serialised form.
void QELMailSetMessageTopPart(QELMailMessage* message, QELMailPart* part);

// Writing back and caches.
QELError QELMailAppendMessageToIOVec(QELIOVec* out, QELMailMessage* message, u32 flags, u8 copy);
QELError QELMailPeekMessageData(QELMailMessage* message, const u8** data, u32* length);
void QELMailInvalidateMessageCache(QELMailMessage* message);
QELError QELMailAppendPartToIOVec(QELIOVec* out, QELMailPart* part, u8 copy);
QELError QELMailCopyPartFullCache(QELMailPart* part, QELIOVec* out, u8 copy);
QELError QELMailPeekPartFullCache(QELMailPart* part, const u8** data, u32* length);
QELError QELMailCreatePartFullPartCache(QELMailPart* part);
QELError QELMailCreatePartBodyCache(QELMailPart* part, u32 flags);
QELError QELMailPeekPartData(QELMailPart* part, u32 flags, const u8** data, u32* length);
// The part's bytes as QELMailPeekPartData gives them, read in place when
// they are one run of the tree's own bytes that the flags leave as they are
// (no body cache is made); valid until the part is next edited.
QELError QELMailPeekPartDataInPlace(QELMailPart* part, u32 flags, const u8** data, u32* length);
// Section `index` of a leaf, transfer-decoded, when it is one run of the
// tree's own bytes that decoding leaves as they are; false otherwise.
bool QELMailViewTransferDecodedSection(const QELMailPart* leaf, u32 index, const u8** data, u32* length);
QELError QELMailAppendLeafPartSegmentToIOVec(QELMailPart* leaf, QELIOVec* out, u32 flags, u32 index);
QELError QELMailAppendAllLeafPartSegmentsToIOVec(QELMailPart* leaf, QELIOVec* out, u32 flags, u8 copy);
// Drops the caches of the part, its ancestors and the message.
void QELMailInvalidatePartCache(QELMailPart* part);
void QELMailFreePart(QELMailPart* part);

// Accessors.
QELMailHeaders* QELMailPeekMessageHeaders(QELMailMessage* message);
QELMailPart* QELMailPeekMessageTopPart(QELMailMessage* message);
QELMailMessage* QELMailPeekPartMessage(QELMailPart* part);
QELMailPart* QELMailPeekPartParent(QELMailPart* part);
const char* QELMailPeekPartType(const QELMailPart* part);
const char* QELMailPeekPartSubtype(const QELMailPart* part);
const char* QELMailPeekPartTransferEncoding(const QELMailPart* part);
u8 QELMailGetPartIsAttachmentFlag(const QELMailPart* part);
const char* QELMailPeekPartFilenameUTF8(const QELMailPart* part);
QELMailHeaders* QELMailPeekPartHeaders(QELMailPart* part);
u32 QELMailGetPartKind(const QELMailPart* part);
const char* QELMailPeekPartCharset(const QELMailPart* part);
u32 QELMailGetPartMultipartCount(const QELMailPart* part);
QELMailPart* QELMailPeekPartMultipartSubPart(QELMailPart* part, u32 index);
QELMailMessage* QELMailPeekEmbeddedMessagePartMessage(QELMailPart* part);
u32 QELMailIsPartEmpty(const QELMailPart* part);

// Structure.
QELError QELMailNewPart(QELMIMEPart* view, u8 copy, const QELMailAnnotation* annotation,
                        QELMailPart** part);
QELError QELMailNewPartFromData(QELContext* context, const u8* data, u32 length,
                                const QELMailAnnotation* annotation, u8 copy, QELMailPart** part);
// Sets the message of the part and, for a multipart, of every descendant
// (the parts of embedded messages keep theirs).
void QELMailSetPartMessage(QELMailPart* part, QELMailMessage* message);
// Detaches a part from its parent and message; the caller owns it after.
void QELMailRemovePart(QELMailPart* part);
// Detaches and frees the children of a multipart whose entry in `drop` is
// set, in one pass: removing many one by one would move the rest of the
// list each time.
void QELMailDeleteChildParts(QELMailPart* multipart, const std::vector<bool>& drop);
// Inserts `child` (detached first) at `index` with the given delimiter text
// (copied or referred to) or "\r\n--<boundary>\r\n". The receiving
// multipart's caches are left to the caller.
QELError sInsertMailMIMEPartWithBoundaryIntoMultipart(QELMailPart* multipart, u32 index,
                                                      const u8* delimiter, u32 length, u8 copy,
                                                      QELMailPart* child);

// Leaf sections.
QELError QELMailInsertNewLeafPartSection(QELContext* context, QELMailPart* leaf, u32 index,
                                         const QELMailAnnotation* annotation, const char* charset,
                                         QELMailLeafPartSection** section);
QELError QELMailAppendNewLeafPartSection(QELContext* context, QELMailPart* leaf,
                                         const QELMailAnnotation* annotation, const char* charset,
                                         QELMailLeafPartSection** section);
QELError QELMailAppendLeafPartIOVecCopy(QELContext* context, QELMailPart* leaf, QELIOVec* bytes,
                                        const char* charset, const QELMailAnnotation* annotation,
                                        u8 copy);
QELError QELMailSetLeafPartIOVecCopy(QELContext* context, QELMailPart* leaf, QELIOVec* bytes,
                                     const char* charset, const QELMailAnnotation* annotation,
                                     u8 copy);
// `kind` is the ownership kind of `data` (0 referenced, 1 standard
// allocator, -1 crypto layer); without `copy` an owned buffer passes to the
// tree on success and stays the caller's on failure.
QELError QELMailAppendLeafPartDataCopy(QELContext* context, QELMailPart* leaf, u8* data, u32 length,
                                       i32 kind, const char* charset,
                                       const QELMailAnnotation* annotation, u8 copy);
QELError QELMailSetLeafPartDataCopy(QELContext* context, QELMailPart* leaf, u8* data, u32 length,
                                    i32 kind, const char* charset,
                                    const QELMailAnnotation* annotation, u8 copy);

// Internal to the tree's files.
// What one build may still make (mail/mime/mail_bounds.h): every public
// builder starts a fresh budget, and the parts and header fields of its
// embedded messages draw on the same one.
struct QELMailBuildBudget {
    u32 parts = kQELMailMaxParts;
    u32 fields = kQELMailMaxMessageFields;
};
// Builds a detached part from a view part; `depth` levels may still be made
// (this part's included).
QELError QELMailNewPartInt(QELMIMEPart* view, const QELMailBacking& backing,
                           const QELMailAnnotation* annotation, u32 depth, QELMailBuildBudget& budget,
                           QELMailPart** part);
// Builds a message over bytes that `backing` keeps alive (or the caller's).
QELError QELMailNewMessageInt(QELContext* context, const u8* data, u32 length,
                              const QELMailBacking& backing, const QELMailAnnotation* annotation,
                              u32 depth, QELMailMessage** message);
// Builds a message from a view part whose bytes `backing` keeps alive (or
// the caller does).
QELError QELMailBuildMessageFromViewInt(QELContext* context, QELMIMEPart* top, const QELMailBacking& backing,
                                       const QELMailAnnotation* annotation, u32 depth,
                                       QELMailBuildBudget& budget, QELMailMessage** message);
// A change to the part: drops its exact header bytes and/or exact body, and
// the exact body of every ancestor and the exact bytes of every message on
// the way up.
void QELMailPartChangedInt(QELMailPart* part, bool header, bool body);
// A change to the message's own headers or top part.
void QELMailMessageChangedInt(QELMailMessage* message);
// The body of a part under the body flags (only leaves take flags other
// than 0), appended as references into the tree for flags 0.
QELError QELMailAppendPartBodyInt(QELIOVec* out, QELMailPart* part, u32 flags);
// A text leaf: kind 'L' and type exactly "text".
bool QELMailIsTextLeafInt(const QELMailPart* part);
