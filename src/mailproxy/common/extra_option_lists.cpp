// The extra crypto-layer options a host adds to every encrypt/sign and every
// decrypt/verify of a mail context. The context keeps its own copy: it is
// built first and swapped in under the context's write lock, so a failed
// copy leaves the stored list as it was.
#include "QELsdk.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/test_seams.h"
#include "core/entry_guard.h"

namespace {

struct ListTexts {
    const char* setting;
    const char* failure;
};

constexpr ListTexts kEncodeTexts = {"setting additional encrypt and sign options",
                                    "unable to set additional encrypt and sign options"};
constexpr ListTexts kDecodeTexts = {"Setting additional decrypt and verify options",
                                    "Unable to set additional decrypt and verify options"};

// The context's own copy of `given` (none for none).
QELError sCopyList(QELOptionList* given, QELOptionList** copy)
{
    *copy = nullptr;
    if (given == nullptr)
        return kQELError_NoErr;
    if (QELProxyMailTestOptionListBuildResult) {
        const QELError injected = QELProxyMailTestOptionListBuildResult();
        if (injected != kQELError_NoErr)
            return injected;
    }
    return QELBuildOptionList(copy, given, QELOLastOption);
}

QELError sSetList(QELProxyContextRef context, QELOptionList* given,
                  QELOptionList* QELProxyMailContext::*field, const ListTexts& texts)
{
    _qelProxyLogDebug(context, texts.setting);
    QELProxyMailContext* mail = QELProxyMailContextOf(context);
    QELOptionList* copy = nullptr;
    QELError err = mail != nullptr ? sCopyList(given, &copy) : kQELError_BadParameters;
    if (err == kQELError_NoErr)
        err = QELProxyLockContextForWriting(&mail->header);
    if (err != kQELError_NoErr) {
        QELFreeOptionList(copy);
        _qelProxyLogCriticalQELError(context, err, texts.failure);
        return err;
    }
    QELOptionList* old = nullptr;
    // The stored list is the context's private copy, so only "none while
    // none is stored" can be the same list; then nothing changes.
    if (given != mail->*field) {
        old = mail->*field;
        mail->*field = copy;
        copy = nullptr;
    }
    QELProxyUnlockContext(&mail->header);
    QELFreeOptionList(old);
    QELFreeOptionList(copy);
    return kQELError_NoErr;
}

} // namespace

static QELError sSetAdditionalEncryptAndSignOptions(QELProxyContextRef context,
                                                    QELOptionList* options)
{
    return sSetList(context, options, &QELProxyMailContext::additionalEncodeOptions, kEncodeTexts);
}

QELError QELProxyMailSetAdditionalEncryptAndSignOptions(QELProxyContextRef context,
                                                        QELOptionList* options)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sSetAdditionalEncryptAndSignOptions(context, options); });
}

static QELError sSetAdditionalDecryptVerifyOptions(QELProxyContextRef context,
                                                   QELOptionList* options)
{
    return sSetList(context, options, &QELProxyMailContext::additionalDecodeOptions, kDecodeTexts);
}

QELError QELProxyMailSetAdditionalDecryptVerifyOptions(QELProxyContextRef context,
                                                       QELOptionList* options)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sSetAdditionalDecryptVerifyOptions(context, options); });
}
