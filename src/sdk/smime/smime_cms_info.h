// What an S/MIME decode reads from a CMS structure before any crypto: the
// recipients' and signers' key IDs and the content cipher.
#pragma once

#include <openssl/cms.h>

#include <optional>
#include <vector>

#include "QELsdk.h"

namespace qel::sdk {

// Kind-2 or kind-3 IDs of every key-transport and key-agreement recipient,
// in order (other recipient kinds have none).
std::vector<QELKeyID> RecipientKeyIDs(CMS_ContentInfo* cms);

// The ID a SignerInfo names its certificate by.
QELKeyID SignerKeyID(CMS_SignerInfo* signer);

// The content cipher of (auth-)enveloped data as an RFC 4880 id (2 TripleDES,
// 7/8/9 AES, 100 RC2 or single DES), or nothing for any other cipher.
std::optional<u32> ContentCipherOf(CMS_ContentInfo* cms);

// The RFC 4880 id of a digest, 0 when it has none.
u32 HashAlgorithmOfNID(int nid);

// The insert-key format of an S/MIME certificate bundle.
constexpr u32 kFormatSMIMECertificates = 12000;

// True for the ciphers that exist only in OpenSSL's legacy provider.
inline bool IsLegacyCipher(u32 algorithm) { return algorithm == kQELCipherAlgorithm_WeakSMIME; }

}  // namespace qel::sdk
