// IMAP wire texts that both IMAP proxies write for a decrypted message: the
// body structure in its BODY and BODYSTRUCTURE forms, the ENVELOPE of every
// encapsulated message, and the bytes of BODY[section] items. Built from the
// mail library's read-only MIME views; every value goes through the IMAP
// string writer (mailproxy/imapwire/imap_string_writer.h), so whatever a
// sender put in a header, the text stays one valid IMAP item.
//
// This folder calls only mail, core and sdk: the classic proxy
// (mailproxy/imap4) and the object-based proxy (imap/fetch) both include
// it and keep their own names as thin wrappers. Nothing here is exported.
//
// Every call returns a QELError unless noted and never throws. Nesting of
// multipart and message/rfc822 levels is bounded at kQELIMAPWireMaxDepth;
// deeper fails with -12569. The views are only read, so several threads may
// build texts over the same message bytes at once (each with its own view).
#pragma once

#include "QELproxy.h"
#include "mailproxy/imapwire/imap_string_writer.h"

#include <span>
#include <string>
#include <string_view>

struct QELMIMEPart;
struct QELMIMEHeaderFieldParameter;
struct QELMIMEMessageMailbox;

inline constexpr u32 kQELIMAPWireMaxDepth = 100;

// Where failing steps leave their debug-journal notes: "<prefix><n>" with n
// counted from `first`, one number per step. Callers that want no notes
// pass null.
struct QELIMAPWireJournal {
    const char* prefix;  // e.g. "ProxyLib error: imap"
    u32 first;
};

// Section kinds of a BODY[section] item.
enum QELIMAPWireSection : u8 {
    kQELIMAPWireSectionNone = 1,          // the part itself, or the whole message
    kQELIMAPWireSectionHeader = 2,        // HEADER
    kQELIMAPWireSectionFields = 3,        // HEADER.FIELDS (names)
    kQELIMAPWireSectionFieldsNot = 4,     // HEADER.FIELDS.NOT (names)
    kQELIMAPWireSectionText = 5,          // TEXT
    kQELIMAPWireSectionMIME = 6,          // MIME
};

// Appends the body structure of `part` (BODYSTRUCTURE form when
// extensible, BODY form otherwise), starting with its "(". Encapsulated
// messages are parsed with the part's SDK context. On failure nothing is
// appended.
QELError QELIMAPWireAppendBodyStructure(QELMIMEPart* part, bool extensible, QELIOVec* out,
                                        const QELIMAPWireJournal* journal);

// Appends " NIL" or " (name value ...)" for a parameter list in the order
// given, or, with `reversed`, in the opposite order (the views list
// Content-Disposition parameters newest first).
QELError QELIMAPWireAppendParameters(QELMIMEHeaderFieldParameter* first, bool reversed,
                                     QELIOVec* out, const QELIMAPWireJournal* journal);

// Appends " NIL" or a blank and the unfolded value of the part's field.
QELError QELIMAPWireAppendFieldValue(QELMIMEPart* part, const char* name, QELIOVec* out,
                                     const QELIMAPWireJournal* journal);

// Appends the ENVELOPE list of the message whose top part is `top`.
QELError QELIMAPWireAppendEnvelope(QELMIMEPart* top, QELIOVec* out, const QELIMAPWireJournal* journal);

// The ENVELOPE address list of one field as a NUL-terminated text from the
// standard allocator (free()), or null for NIL: an absent field, one that
// does not parse, yields nothing, or holds an address without a local part
// and a host. `groups`: read as an address list (groups allowed), else as a
// mailbox list.
char* QELIMAPWireEnvelopeAddressList(QELMIMEPart* part, const char* fieldName, bool groups,
                                     const QELIMAPWireJournal* journal);

// Appends one "(name NIL local host)" per mailbox to `text`. -11974 (and
// `text` as it was) when an address has no "@" with text on both sides.
QELError QELIMAPWireAppendMailboxList(std::string& text, const QELMIMEMessageMailbox* list);

// Appends one BODY[section] value: " NIL" when the address names no part,
// else " {n}" CRLF and the n bytes (a copy). `address` is the dotted part
// number, null or empty for none; `names` the field names of
// HEADER.FIELDS(.NOT), compared without regard to case. A partial with
// size 0 takes everything; otherwise at most `partialSize` bytes from
// `partialOrigin`. `depth` bounds the encapsulated messages the address
// may pass through (at most kQELIMAPWireMaxDepth). On failure nothing is
// appended.
QELError QELIMAPWireAppendSection(QELIOVec* out, const char* address, u8 sectionType,
                                  std::span<const std::string_view> names, u32 partialOrigin,
                                  u32 partialSize, QELMIMEPart* top, u32 depth,
                                  const QELIMAPWireJournal* journal);

// The BODYSTRUCTURE text of a whole message; empty on any failure.
std::string QELIMAPWireMessageBodyStructure(QELContext* sdk, const u8* data, u32 length,
                                            const QELIMAPWireJournal* journal) noexcept;
