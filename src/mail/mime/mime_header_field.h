// Header fields of the MIME views: records made on demand from a part's
// header block, lookup by name, raw and unfolded values, and the parsed
// Content-Type, Content-Transfer-Encoding and Content-Disposition fields
// with their parameters.
//
// Conventions as for the message and part views. Field values that hold
// bytes of 0x80 and above are presented with '?' in their place, from a
// copy the view owns; the caller's bytes are never changed.
#pragma once

#include "QELtypes.h"

struct QELMIMEPart;
struct QELMIMEHeaderField;
struct QELMIMEHeaderFieldParameter;

// Fields.
QELError QELMIMENewHeaderFieldInPart(QELMIMEPart* part, const u8* position, QELMIMEHeaderField** field);
QELError QELMIMEPartPeekHeaderFields(QELMIMEPart* part, QELMIMEHeaderField** first);
QELError QELMIMEPartPeekHeaderField(QELMIMEPart* part, const char* name, QELMIMEHeaderField** field);
QELError QELMIMEHeaderFieldPeekNextHeaderField(QELMIMEHeaderField* field, QELMIMEHeaderField** next);
QELError QELMIMEHeaderFieldPeekPreviousHeaderField(QELMIMEHeaderField* field,
                                                   QELMIMEHeaderField** previous);
QELError QELMIMEHeaderFieldPeekPart(const QELMIMEHeaderField* field, QELMIMEPart** part);
QELError QELMIMEHeaderFieldPeekData(const QELMIMEHeaderField* field, const u8** data, u32* length);
// The field's own bytes in the message (name through final CRLF), also when
// the views present a copy with '?' in place of bytes of 0x80 and above:
// for callers that pass a field on unchanged.
QELError QELMIMEHeaderFieldPeekMessageDataInt(const QELMIMEHeaderField* field, const u8** data,
                                              u32* length);
QELError QELMIMEHeaderFieldPeekNameData(const QELMIMEHeaderField* field, const u8** data, u32* length);
QELError QELMIMEHeaderFieldPeekName(const QELMIMEHeaderField* field, const char** name);
QELError QELMIMEHeaderFieldPeekValueData(QELMIMEHeaderField* field, const u8** data, u32* length);
QELError QELMIMEHeaderFieldPeekValue(QELMIMEHeaderField* field, const char** value);
QELError QELMIMEPartPeekHeaderFieldValueData(QELMIMEPart* part, const char* name, const u8** data,
                                             u32* length);
QELError QELMIMEPartPeekHeaderFieldValue(QELMIMEPart* part, const char* name, const char** value);

// Content fields.
QELError QELMIMEPartPeekContentTransferEncoding(QELMIMEPart* part, const char** encoding);
QELError QELMIMEPartPeekContentTypeField(QELMIMEPart* part, QELMIMEHeaderField** field,
                                         const char** type, const char** subtype);
QELError QELMIMEPartPeekContentTypeParameters(QELMIMEPart* part, QELMIMEHeaderFieldParameter** first);
QELError QELMIMEPartPeekContentTypeParameterValue(QELMIMEPart* part, const char* name,
                                                  QELMIMEHeaderFieldParameter** parameter,
                                                  const char** value);
QELError QELMIMEPartDecodeContentTypeParameterValue(QELMIMEPart* part, const char* name, char** value);
QELError QELMIMEPartPeekContentDispositionField(QELMIMEPart* part, QELMIMEHeaderField** field,
                                                const char** disposition);
QELError QELMIMEPartPeekContentDispositionParameters(QELMIMEPart* part,
                                                     QELMIMEHeaderFieldParameter** first);
QELError QELMIMEPartPeekContentDispositionParameterValue(QELMIMEPart* part, const char* name,
                                                         QELMIMEHeaderFieldParameter** parameter,
                                                         const char** value);
QELError QELMIMEPartDecodeContentDispositionParameterValue(QELMIMEPart* part, const char* name,
                                                           char** value);
// Type, subtype and encoding with the defaults for missing or unknown fields.
QELError QELMIMEPartPeekTypeAndEncoding(QELMIMEPart* part, const char** type, const char** subtype,
                                        const char** encoding);
// Disposition ("inline" without the field) and the decoded file name, which
// the caller frees; a '/' or control byte in the name reads as '_'.
QELError QELMIMEPartGetDispositionAndFilename(QELMIMEPart* part, const char** disposition,
                                              char** filename);

// Parameters.
QELError QELMIMEHeaderFieldParameterPeekNextHeaderFieldParameter(
    const QELMIMEHeaderFieldParameter* parameter, QELMIMEHeaderFieldParameter** next);
QELError QELMIMEHeaderFieldParameterPeekHeaderField(const QELMIMEHeaderFieldParameter* parameter,
                                                    QELMIMEHeaderField** field);
QELError QELMIMEHeaderFieldParameterPeekData(const QELMIMEHeaderFieldParameter* parameter,
                                             const u8** data, u32* length);
QELError QELMIMEHeaderFieldParameterPeekNameData(const QELMIMEHeaderFieldParameter* parameter,
                                                 const u8** data, u32* length);
QELError QELMIMEHeaderFieldParameterPeekValueData(const QELMIMEHeaderFieldParameter* parameter,
                                                  const u8** data, u32* length);
QELError QELMIMEHeaderFieldParameterPeekNameAndValue(const QELMIMEHeaderFieldParameter* parameter,
                                                     const char** name, const char** value);
QELError QELMIMEHeaderFieldParameterPeekName(const QELMIMEHeaderFieldParameter* parameter,
                                             const char** name);
QELError QELMIMEHeaderFieldParameterPeekValue(const QELMIMEHeaderFieldParameter* parameter,
                                              const char** value);
// Value of the first parameter of that name (without regard to case) from
// `first` on, or null.
const char* QELMIMEPeekHeaderFieldParameterValue(const QELMIMEHeaderFieldParameter* first,
                                                 const char* name);
QELError QELMIMEDecodeMIMEHeaderFieldParameter(QELMIMEHeaderFieldParameter* first, const char* name,
                                               char** value, char** language);
