// The mail library's records in the debug journal: header lists, parts,
// messages, key IDs and the crypto layer's events. Each dump takes the
// parent node, does nothing without the journal library, a parent or a
// record, and returns the node it made (0 for none). What content the dumps
// show is ruled by mail/tree/mail_dump_policy.h. The core's event dumper reaches
// the message and event dumps through its registration point.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailAnnotation;
struct QELMailHeader;
struct QELMailHeaderParameters;
struct QELMailHeaders;
struct QELMailMessage;
struct QELMailPart;
struct QELMIMEMessage;

// Each header as by QELDBG_QELMailMIMEHeader, in order; returns the last
// header's node.
u64 QELDBG_QELMailMIMEHeaders(u64 parent, QELMailHeaders* headers);
// "mime-header" with the text "name" (its name bytes) and as note its value
// bytes as written; inside it its parameters.
u64 QELDBG_QELMailMIMEHeader(u64 parent, QELMailHeader* header);
// Per parameter a "header-param" node with the text "name" and as note its
// value bytes as written (quotes included); returns the last one.
u64 QELDBG_QELMailMIMEHeaderParameters(u64 parent, QELMailHeaderParameters* parameters);
// "mime-part" with its type, subtype, encoding, attachment flag, file name
// and doomed flag, its headers, then its sections, children or embedded
// message's top part.
u64 QELDBG_QELMailMIMEPart(u64 parent, QELMailPart* part);
// "mime-message" with the message's headers and its top part; when `data`
// is given, a child "rfc822" holding a "buff" with "len" and the bytes.
u64 QELDBG_QELMailMIMEMessage(u64 parent, QELMailMessage* message, const u8* data, u32 length);
// Message views are not dumped: 0.
u64 QELDBG_QELMIMEMessage(u64 parent, QELMIMEMessage* message);

// "annotation" with the booleans "encrypted" and the integer "encoding"
// (the security format); for a signed record also what the signature and
// its key showed (signer, key ID texts, algorithms, flags, validity, times).
u64 QELDBG_QELMailAnnotationData(u64 parent, QELMailAnnotation* annotation);

// "keyid" with the texts "abbr" and "full"; nothing when either text
// cannot be made.
u64 QELDBG_QELKeyID(u64 parent, const QELKeyID* keyID);
// One node named by the event's type. The node is left open: the event
// dumper adds the handler's result and ends it.
u64 QELDBG_QELEvent(u64 parent, QELEvent* event);
