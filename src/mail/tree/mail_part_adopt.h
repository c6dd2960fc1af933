// Building a part on a crypto-layer block that the part takes over instead
// of copying: decrypted entities can be large.
#pragma once

#include "mail/tree/mail_tree.h"

// Builds a part from `data`, a block from the crypto layer: the part's
// records refer into it and the last of them frees it with QELFreeData.
// It is freed at once when the part cannot be built.
QELError QELMailNewPartTakingCryptoData(QELContext* context, u8* data, u32 length,
                                        const QELMailAnnotation* annotation, QELMailPart** part);
