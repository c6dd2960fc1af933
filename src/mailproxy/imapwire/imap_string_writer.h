// The IMAP string writer: every text value the proxies place into a
// response or a command goes through it, so that no value can end the line
// or add items. Values without CR, LF, NUL and bytes of 0x80 and above
// become quoted strings (with '"' and '\' escaped); others become literals
// with their bytes unchanged.
//
// The std::string forms may throw std::bad_alloc; the QELIOVec forms
// return -11999 instead (and append nothing).
#pragma once

#include "QELproxy.h"

#include <string>
#include <string_view>

// A quoted string, or "{n}" CRLF and the bytes.
void QELIMAPWireAppendString(std::string& out, std::string_view bytes);
// NIL for a null value, else as QELIMAPWireAppendString.
void QELIMAPWireAppendNString(std::string& out, const char* value);
// An atom when every byte is an atom character, else as
// QELIMAPWireAppendString (an empty value is "").
void QELIMAPWireAppendAString(std::string& out, std::string_view bytes);

QELError QELIMAPWireAppendString(QELIOVec* out, std::string_view bytes);
QELError QELIMAPWireAppendAString(QELIOVec* out, std::string_view bytes);

// A host text for the inside of a response line (refusal and error texts):
// CR, LF and NUL become blanks.
std::string QELIMAPWireCleanResponseText(std::string_view text);

// Whether the byte may stand in an IMAP atom.
bool QELIMAPWireIsAtomChar(u8 c);
