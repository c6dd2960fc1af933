// Editable header lists of the mail tree: headers with their parsed name,
// value and parameters and the exact bytes of their pieces, so that an
// unchanged header is written back byte for byte and a changed one from
// freshly formatted text. Headers are changed by formatting header text and
// parsing it back through the path that builds headers from a message.
//
// All functions return a QELError unless another result is named. Names
// compare ignoring ASCII case. Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"
#include "mail/tree/mail_bytes.h"

#include <memory>
#include <string>
#include <vector>

struct QELMailPart;
struct QELMailMessage;
struct QELMailHeader;
struct QELMailHeaders;
struct QELMIMEHeaderField;
struct QELMIMEHeaderFieldParameter;

struct QELMailHeaderParameters;

// One parameter, written as its four byte pieces in order.
struct QELMailHeaderParameter {
    QELMailHeaderParameters* list = nullptr;
    std::string name;   // as written, e.g. "filename*0*"
    std::string value;  // unquoted
    QELMailBytes prefixBytes;  // normally ';' and folding white space
    QELMailBytes nameBytes;
    QELMailBytes equalsBytes;  // normally "="
    QELMailBytes valueBytes;   // as written, quotes included
};

struct QELMailHeaderParameters {
    QELMailHeader* header = nullptr;
    std::vector<std::unique_ptr<QELMailHeaderParameter>> parameters;
};

// Written as name bytes, separator bytes, value bytes, the parameters, the
// trailer bytes; or, while nothing changed it, as the exact field text.
struct QELMailHeader {
    QELMailHeaders* list = nullptr;
    std::string name;
    // Unfolded, without leading white space and comments (for Subject only
    // white space is skipped), up to the first parameter.
    std::string value;
    std::unique_ptr<QELMailHeaderParameters> parameters;  // always present
    QELMailBytes nameBytes;
    QELMailBytes separatorBytes;  // the colon and what was skipped before the value
    QELMailBytes valueBytes;      // up to the first parameter's text
    QELMailBytes trailerBytes;    // the final CRLF
    QELMailExactBytes exact;      // the whole field as written
    QELMailBacking backing;
};

// The part whose headers these are; for a message's own list `part` is null
// and `message` names the message.
struct QELMailHeaders {
    QELMailPart* part = nullptr;
    std::vector<std::unique_ptr<QELMailHeader>> headers;
    QELMailMessage* message = nullptr;
};

// Lists.
QELMailHeader* QELMailPeekHeader(QELMailHeaders* list, const char* name, u32 start, u32* index);
const char* QELMailPeekHeaderValue(QELMailHeaders* list, const char* name);
const char* QELMailPeekHeaderName(const QELMailHeader* header);
const char* QELMailPeekHeaderValue_QELMailHeaderRef(const QELMailHeader* header);
const char* QELMailPeekPartHeaderValue(const QELMailHeader* header);
u32 QELMailGetHeaderCount(const QELMailHeaders* list);
QELMailHeader* QELMailPeekHeaderAtIndex(QELMailHeaders* list, u32 index);

// Parses `text` (a header block followed by an empty line, or ending with
// CRLF) and adds its headers; with `append` 0 a header replaces the first of
// its name and later ones of that name are deleted. Without `copy` the text
// must outlive the list.
QELError QELMailAddHeadersFromData(QELContext* context, QELMailHeaders* list, const u8* text,
                                   u32 length, u8 append, u8 copy);
// "name: value". -12000 for a missing argument, a name that is not a field
// name, or a value that is not safe header text (below).
QELError QELMailSetHeaderValue(QELContext* context, QELMailHeaders* list, const char* name,
                               const char* value, u8 append);
void QELMailDeleteHeaderAtIndex(QELMailHeaders* list, u32 index);
u32 QELMailDeleteHeader(QELMailHeaders* list, const char* name);

QELError QELMailAppendHeadersToIOVec(QELIOVec* out, QELMailHeaders* list, u8 copy);
QELError QELMailAppendHeaderToIOVec(QELIOVec* out, QELMailHeader* header, u8 copy);
QELError QELMailAppendHeaderParametersToIOVec(QELIOVec* out, QELMailHeaderParameters* list, u8 copy);

// Parameters.
QELMailHeaderParameter* QELMailPeekHeaderParameter(QELMailHeaderParameters* list, const char* name,
                                                   u32 start, u32* index);
QELMailHeaderParameter* QELMailPeekPartHeaderParameter(QELMailPart* part, const char* headerName,
                                                       const char* parameterName);
const char* QELMailPeekPartHeaderParameterValue(const QELMailHeaderParameter* parameter);
// Every value is written through one routine: quoted with '\\' before '\\'
// and '"' when `quote` is set or it is not a plain token, and sent as
// RFC 2047 words when it holds 8-bit or control bytes.
QELError QELMailSetHeaderParameter(QELMailHeader* header, const char* name, const char* value,
                                   u8 append, u8 quote);
// The same without telling the part what its headers now say: for a caller
// that sets several parameters (RFC 2231 pieces) and then calls
// QELMailPartHeaderChanged once, so that the part's values are decoded once
// rather than once per piece.
QELError QELMailSetHeaderParameterQuietInt(QELMailHeader* header, const char* name, const char* value,
                                           u8 append, u8 quote);
void QELMailDeleteHeaderParameterAtIndex(QELMailHeaderParameters* list, u32 index);

// The value text as written: plain, or quoted and escaped, with 8-bit and
// control bytes as RFC 2047 words.
QELError QELMailFormatParameterValueInt(const char* value, u8 quote, std::string& out);
// Decoded UTF-8 value (standard allocator) and RFC 2231 language of a
// parameter; see header_parameter_decoder.h.
QELError QELMailDecodePartHeaderParameter(QELMailHeaderParameters* list, const char* name,
                                          char** value, char** language);

// Content headers of a part.
QELError QELMailPartHeaderChanged(QELMailPart* part, const char* headerName);
QELError QELMailParsePartContentTypeHeader(QELMailPart* part, QELMailHeader* contentType,
                                           char** type, char** subtype, char** charset, char** name,
                                           char** boundary);
QELError QELMailParsePartContentType(QELMailPart* part, char** type, char** subtype, char** charset,
                                     char** name, char** boundary);
QELError QELMailSetPartContentTypeHeader(QELContext* context, QELMailPart* part, const char* type,
                                         const char* subtype, const char* charset, const char* name,
                                         const char* boundary);
QELError QELMailPeekPartContentTypeHeader(QELContext* context, QELMailPart* part,
                                          QELMailHeader** header);
// Without an encoding every Content-Transfer-Encoding header is deleted and
// the part's encoding is "7bit".
QELError QELMailSetPartTransferEncodingHeader(QELContext* context, QELMailPart* part,
                                              const char* encoding);
QELError QELMailSetPartCharsetHeader(QELContext* context, QELMailPart* part, const char* charset);
QELError sGetMailMIMEPartContentDispositionHeader(QELContext* context, QELMailPart* part,
                                                  QELMailHeader** header, u8 create);
u32 QELMailIsPartAttachment(QELMailPart* part);

// Building (used by the tree): adds the headers of the view fields from
// `first` on. Byte pieces refer to the message bytes of the view (never to
// its presented copies) and keep `backing` alive. A block of more than
// kQELMailMaxBlockFields fields, or more fields and parameters than
// *fieldBudget (when given, which is then reduced by those read), is
// refused with -11998 and leaves the headers added before in the list.
QELError QELMailAddHeadersFromFieldsInt(QELMailHeaders* list, QELMIMEHeaderField* first, u8 append,
                                        const QELMailBacking& backing, u32* fieldBudget = nullptr);
// Takes the header at `index` out of the list and hands it over.
std::unique_ptr<QELMailHeader> QELMailRemoveHeaderAtIndexInt(QELMailHeaders* list, u32 index);
// Adds a header (replacing same-named ones unless `append`) and refreshes
// the list's part.
QELError QELMailAddHeaderInt(QELMailHeaders* list, std::unique_ptr<QELMailHeader> header, u8 append);
// True when the text holds CR and LF only as folds (CRLF, a space or tab,
// and more than white space on the folded line) and no control byte other
// than tab (so no 0x01-0x08, 0x0B, 0x0C, 0x0E-0x1F or 0x7F).
bool QELMailIsSafeHeaderTextInt(const char* text);
// Drops the exact bytes the list's part or message keeps for its headers.
void QELMailHeadersChangedInt(QELMailHeaders* list);
