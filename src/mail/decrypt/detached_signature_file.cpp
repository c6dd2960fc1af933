// Detached signature files: not verified yet, left as received.
#include "mail/decrypt/decrypt_leaf_kinds.h"

QELError sVerifyDetachedSignatureFilePart(QELMailDecryptAndVerifyContext* context, QELMailPart** part,
                                          u8* changed)
{
    (void)context;
    (void)part;
    *changed = 0;
    return 0;
}
