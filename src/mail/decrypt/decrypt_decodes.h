// The decodes of a decrypt-and-verify run: one QELDecode call per kind of
// input, each with the run's extra options first and the decode event
// handler of decrypt_events.h. Internal to decrypt/.
#pragma once

#include "mail/decrypt/decrypt_records.h"

// Armored or clear-signed text. -12000 without bytes.
QELError sDecryptAndVerifyTextData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                   QELMailDecryptData* data);
// Attachment data: armored text or binary OpenPGP.
QELError sDecryptAndVerifyAttachmentData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                         QELMailDecryptData* data);
// A detached signature file over data->signedData.
QELError sVerifyDetachedSignatureData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                      QELMailDecryptData* data);
// The second part of an OpenPGP/MIME structure.
QELError sDecryptAndVerifyOpenPGPMIMEData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                          QELMailDecryptData* data);
// An S/MIME body or signature.
QELError sDecryptAndVerifySMIMEData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                    QELMailDecryptData* data);
// The same with the content's bytes exactly as signed or encrypted.
QELError sDecryptAndVerifySMIMEFileData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                        QELMailDecryptData* data);
