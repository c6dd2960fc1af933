// Attachments that may hold OpenPGP data: not decoded yet, left as received.
#include "mail/decrypt/decrypt_leaf_kinds.h"

QELError sDecryptAndVerifyAttachmentPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part,
                                         u8* changed)
{
    (void)context;
    (void)part;
    *changed = 0;
    return 0;
}
