// A client's FETCH as the classic IMAP4 proxy reads it: the attributes
// asked, the sections in the client's order, and the set of messages; the
// FETCH the proxy sends for messages it relays, rebuilt from them; and the
// journal views of the parsed request.
#pragma once

#include <string>

#include "mailproxy/imap4/imap4_context.h"

struct QELProxyTree;

enum : u8 {
    kQELProxyIMAP4Section_Part = 1, // the part itself, or the whole message
    kQELProxyIMAP4Section_HEADER = 2,
    kQELProxyIMAP4Section_FIELDS = 3,
    kQELProxyIMAP4Section_FIELDSNOT = 4,
    kQELProxyIMAP4Section_TEXT = 5,
    kQELProxyIMAP4Section_MIME = 6,
};

struct QELProxyIMAP4FetchBodySectionInfo {
    u8 isPeek;
    char* sectionPart; // owned, NUL-terminated; none without a part number
    u8 sectionType;    // kQELProxyIMAP4Section_*
    u32 partialOffset;
    u32 partialSize; // 0: not partial
    QELIOVec* HeaderList; // owned; the field names of types 3 and 4
};

struct QELProxyIMAP4FetchCommandInfo {
    u8 notAllPeek;
    u8 envelope;
    u8 flags;
    u8 internalDate;
    u8 rfc822;
    u8 rfc822Header;
    u8 rfc822Size;
    u8 rfc822Text;
    u8 body;
    u8 bodystructure;
    u8 uid;
    u32 sectionCount;
    QELProxyIMAP4FetchBodySectionInfo* sections; // owned
};

// Frees every section's part and header list and the array; zeroes `info`.
void QELProxyIMAP4FreeFetchCommandInfo(QELProxyIMAP4FetchCommandInfo* info);

// Parses the client's arguments after the command word into `info` and
// `set`, to the line's end. -11974 for text that does not fit (a number
// above 4294967295 or a header-field name that is empty or holds CR, LF,
// NUL or a byte 0x80 and above included), -11982 for "*" of a UID FETCH
// whose last UID is unknown, -11998 for a field-name literal the window
// cannot hold (before any continuation). On failure both are released.
QELError QELProxyIMAP4InitFetchCommandInfoFromClient(QELProxyIMAP4Context* imap,
                                                     QELProxyIMAP4FetchCommandInfo* info,
                                                     QELProxyTree** set);

// Whether the request needs more than flags, dates and UIDs.
bool QELProxyIMAP4FetchIsExpensive(const QELProxyIMAP4FetchCommandInfo& info);

// The items of the FETCH for relayed messages: "(UID ...)" with the fields
// in a fixed order, then the sections in the client's order. Field names
// are written as atoms or quoted strings. May throw std::bad_alloc.
std::string QELProxyIMAP4PassthroughItems(const QELProxyIMAP4FetchCommandInfo& info);
// One section's text from "[" to "]" ("1.2.HEADER.FIELDS (From Subject)").
std::string QELProxyIMAP4SectionText(const QELProxyIMAP4FetchBodySectionInfo& section);

// Journal views: a node "FetchCommandInfo" with the eleven booleans and one
// child per section; a node "FetchBodySectionInfo" with the section's
// fields and a child "HeaderList". Each returns its node; 0 and nothing
// without the journal, for a 0 parent or a null record.
u64 QELDBG_QELProxyIMAP4FetchCommandInfo(const QELProxyIMAP4FetchCommandInfo* info, u64 parent);
u64 QELDBG_QELProxyIMAP4FetchBodySectionInfo(const QELProxyIMAP4FetchBodySectionInfo* section,
                                             u64 parent);
