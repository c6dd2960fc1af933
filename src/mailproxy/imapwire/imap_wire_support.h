// What the body-structure and section builders share: their journal notes,
// type tests, the view of an encapsulated message, and the hand-over of a
// finished text to the caller's vector.
#pragma once

#include "mailproxy/imapwire/imap_wire.h"

#include <memory>
#include <string_view>

struct QELMIMEMessage;

// Leaves "<prefix><first + step>" in the debug journal for a failing step
// (nothing without a journal record or for 0) and returns err.
QELError QELIMAPWireNote(const QELIMAPWireJournal* journal, u32 step, QELError err);

// Type or subtype equal without regard to case; a null value is no match.
bool QELIMAPWireSame(const char* value, std::string_view expected);

struct QELIMAPWireViewFree {
    void operator()(QELMIMEMessage* message) const;
};
using QELIMAPWireView = std::unique_ptr<QELMIMEMessage, QELIMAPWireViewFree>;

// A new view over the body of a message/rfc822 part (with the part's SDK
// context) and its top part; the view must outlive what is read from it.
QELError QELIMAPWireOpenEncapsulated(QELMIMEPart* part, QELIMAPWireView& view, QELMIMEPart** top);

// Type, subtype and encoding with the views' defaults. A part whose
// Content-Type the views cannot read (no type, a header they cannot split)
// counts as text/plain, RFC 2045's default for an invalid field, with its
// own encoding or 7bit. Only -11999 fails.
QELError QELIMAPWireTypeOf(QELMIMEPart* part, const char** type, const char** subtype, const char** encoding);

// The part's header block (without the empty line) and its body. A part the
// views cannot split, whose header ends without an empty line or a final
// CRLF, is all header and has an empty body.
QELError QELIMAPWireSplit(QELMIMEPart* part, std::string_view& header, std::string_view& body);

// Appends the text as one owned segment; -11999 (nothing appended) without
// memory.
QELError QELIMAPWireHandOver(QELIOVec* out, std::string_view text);
