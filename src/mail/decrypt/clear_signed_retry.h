// The second try of a clear signature that failed because a mail program
// re-encoded the text: verified again in the charset the signer's armor
// named. Internal to decrypt/.
#pragma once

#include "mail/decrypt/decrypt_records.h"

struct QELMailPart;

// When the decode holds exactly one signed section (and nothing
// encrypted) from a known key that did not verify, and that section names
// a charset other than the part's, decodes `bytes` again in that charset.
// When that verifies the same section, the new decode takes the place of
// `data` and the part is labelled with the charset. Errors are dropped
// (0), except running out of memory.
QELError sRecomputeClearSignedFailedSignature(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                              QELMailDecryptData* data, const u8* bytes, u32 length,
                                              const char* partCharset);
