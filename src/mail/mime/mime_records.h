// Records of the read-only MIME views. The views point into the caller's
// message bytes and never write into them; every record is made on first
// request and lives until the message view is freed.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"
#include "mail/grammar/address_parser.h"
#include "mail/mime/mime_delimiter_index.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct QELMIMEPart;
struct QELMIMEHeaderField;

struct QELMIMEHeaderFieldParameter {
    QELMIMEHeaderField* field = nullptr;
    // Byte ranges in the field's presented text (see QELMIMEHeaderField).
    const u8* rawStart = nullptr;  // the ';' before it, or its name when written without one
    u32 rawLength = 0;             // through the CFWS after the value
    const u8* name = nullptr;
    u32 nameLength = 0;
    const u8* value = nullptr;  // the value token or its opening quote
    u32 valueLength = 0;        // through the CFWS after the value
    std::string nameString;
    std::string valueString;  // unquoted, quoted pairs resolved; "" when empty or missing
    QELMIMEHeaderFieldParameter* next = nullptr;
};

struct QELMIMEHeaderField {
    QELMIMEPart* part = nullptr;
    // Where the field lies in the message bytes: orders the part's list and
    // finds the neighbouring fields.
    const u8* position = nullptr;
    u32 rawLength = 0;  // from the name through the final CRLF, folds included
    u32 nameLength = 0;
    // The field's bytes as the views present them: the message bytes, or,
    // when the field holds bytes of 0x80 and above, an owned copy in which
    // each of them reads '?'. Values and parameters point in here.
    const u8* raw = nullptr;
    std::unique_ptr<u8[]> sanitized;
    const u8* value = nullptr;  // after the first ':'; null until found
    u32 valueLength = 0;        // up to, not including, the final CRLF
    std::string name;
    std::optional<std::string> unfoldedValue;
    QELMIMEHeaderFieldParameter* firstParameter = nullptr;
    std::vector<std::unique_ptr<QELMIMEHeaderFieldParameter>> parameters;  // owned
    QELMIMEHeaderField* previous = nullptr;
    QELMIMEHeaderField* next = nullptr;
};

struct QELMIMEPart {
    struct QELMIMEMessage* message = nullptr;
    const u8* data = nullptr;  // the whole entity
    u32 length = 0;
    const u8* header = nullptr;  // null until the split is made
    u32 headerLength = 0;        // header lines with their CRLF, not the empty line
    QELMIMEHeaderField* firstField = nullptr;
    const u8* body = nullptr;
    u32 bodyLength = 0;
    QELMIMEPart* firstSubpart = nullptr;
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    std::optional<std::string> encoding;
    std::optional<std::string> delimiter;  // "\r\n--" + boundary, once the children are asked for
    std::optional<std::string> disposition;
    QELMIMEHeaderField* contentTypeField = nullptr;  // set with the cached type
    QELMIMEHeaderField* dispositionField = nullptr;  // set with the cached disposition
    QELMIMEPart* parent = nullptr;
    u32 level = 1;  // the top part is level 1, a child one below its multipart
    QELMIMEPart* previousSibling = nullptr;
    QELMIMEPart* nextSibling = nullptr;
    // Parsed fields by offset of their first byte in the header block; owns them.
    std::map<u32, std::unique_ptr<QELMIMEHeaderField>> fields;
};

// Message-level values parsed from the top part's header.
struct QELMIMEMessageFields {
    double mimeVersion = 0;
    std::optional<std::string> messageID;
    QELMIMEMessageMailbox* sender = nullptr;
    QELMIMEMessageMailbox* from = nullptr;
};

struct QELMIMEMessage {
    QELContext* context = nullptr;
    const u8* data = nullptr;  // the caller's bytes, never copied, written or freed
    u32 length = 0;
    QELMIMEMessageFields fields;
    QELMIMEPart* topPart = nullptr;
    // Every part made for the view. Parts are never freed one by one, so a
    // flat list frees a tree of any depth or width without recursion.
    std::vector<std::unique_ptr<QELMIMEPart>> parts;
    QELMIMEDelimiterIndex delimiterIndex;

    QELMIMEMessage() = default;
    QELMIMEMessage(const QELMIMEMessage&) = delete;
    QELMIMEMessage& operator=(const QELMIMEMessage&) = delete;
    ~QELMIMEMessage()
    {
        QELMIMEMessageFreeMailboxList(fields.sender);
        QELMIMEMessageFreeMailboxList(fields.from);
    }
};
