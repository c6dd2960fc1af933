// Interim entry point of decryption and verification: the argument checks
// and the cleared result, then "not available" where the walk would begin,
// so that a pipeline asked to decrypt fails instead of skipping the step.
#include "mail/decrypt/decrypt_message.h"

#include "QELerrors.h"
#include "core/log/logging.h"

QELError QELMailDecryptAndVerifyMessage(QELContext*, QELMailMessage* message, QELMailDecryptAndVerifyOptions* options,
                                        QELKeySet** recipientKeySet, QELMailDecryptAndVerifyResult* result)
{
    if (recipientKeySet != nullptr)
        *recipientKeySet = nullptr;
    if (message == nullptr || options == nullptr || result == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailDecryptAndVerifyMessage");
    *result = QELMailDecryptAndVerifyResult{};
    result->error = kQELError_NotAvailable;
    return QELProxyLogResult(kQELError_NotAvailable, "QELMailDecryptAndVerifyMessage not built");
}
