// Interim driver of encryption and signing: the argument checks, the
// decrypted-marker deletion and the nothing-to-do path, then "not
// available" where securing would begin, so that a pipeline asked to
// encrypt or sign fails instead of sending the message as it is.
#include "mail/encrypt/encrypt_message.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

QELError QELMailEncryptAndSignMessage(QELContext*, QELMailMessage* message, const QELMailEncryptAndSignOptions* options,
                                      QELMailEncryptAndSignResult* result)
{
    if (message == nullptr || options == nullptr || result == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailEncryptAndSignMessage");
    *result = QELMailEncryptAndSignResult{};
    u32 keys = 0;
    const bool encrypt = options->keySet != nullptr && QELCountKeys(options->keySet, &keys) == 0 && keys > 0;
    const bool sign = options->signingKey != nullptr;
    if (options->deleteDecryptedMarker)
        QELMailDeleteHeader(QELMailPeekMessageHeaders(message), "X-QEL-Tesserand-Decrypted");
    if (!encrypt && !sign)
        return 0;
    result->error = QELMailPeekMessageTopPart(message) == nullptr ? kQELError_BadParameters : kQELError_NotAvailable;
    return QELProxyLogResult(result->error, "QELMailEncryptAndSignMessage");
}
