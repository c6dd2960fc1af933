// S/MIME encodes in DER: CMS detached signatures (SHA-256, binary, signer
// certificate included, no SMIMECapabilities) and CMS enveloped data
// (AES-CBC, one recipient per certificate, issuer-and-serial identifiers).
// Always on OpenSSL's default library context.
#pragma once

#include <span>
#include <vector>

#include "sdk/options/option_list.h"

namespace qel::sdk {

constexpr u32 kFormatSMIMEInput = 12000;
constexpr u32 kFormatSMIMEDetachedSignature = 12001;
constexpr u32 kFormatSMIMEEnvelopedData = 12002;

// True when a QELEncode call asks for an S/MIME output format.
bool IsSMIMEEncode(const std::vector<Option>& options);

// QELEncode for the S/MIME formats: the encode, then the result into the
// call's QELOAllocatedOutputBuffer.
QELError EncodeSMIMECall(QELContext* context, const std::vector<Option>& options);

// The encode of a QELEncode call with output format 12001 or 12002, read
// from its options (QELODataIsASCII, QELOArmorOutput, QELOCharsetString and
// QELOOutputLineEndType are ignored: the output is binary). Takes the locks
// of the databases it reads.
QELError RunSMIMEEncode(const std::vector<Option>& options, u32 format, std::vector<u8>& out);

// A detached signature over exactly the input by the certificate's private
// key; certificate is the one sent with it (the key's own when null).
QELError SMIMESignDetached(std::span<const u8> input, const QELKeyDBObj* key,
                           const QELKeyDBObj* certificate, std::vector<u8>& out);

// Enveloped data to every certificate; cipher 7, 8 or 9 (AES-128/192/256).
QELError SMIMEEncrypt(std::span<const u8> input, const std::vector<QELKeyDBObj*>& recipients,
                      u32 cipher, std::vector<u8>& out);

}  // namespace qel::sdk
