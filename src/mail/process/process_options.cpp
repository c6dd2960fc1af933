// The lifecycle of the pipeline's options and result records.
#include "mail/process/process_message.h"

#include "QELerrors.h"
#include "core/log/logging.h"

#include <cstdlib>

namespace {

// Releases the database that holds the key (one reference) and forgets the key.
void sReleaseKeyDB(QELKeyDBObj*& key)
{
    if (key != nullptr)
        QELFreeKeyDB(QELPeekKeyDBObjKeyDB(key));
    key = nullptr;
}

void sReleaseOptionList(QELOptionList*& list)
{
    QELFreeOptionList(list);
    list = nullptr;
}

void sReleaseFooter(char*& footer, u32& length)
{
    std::free(footer);
    footer = nullptr;
    length = 0;
}

} // namespace

QELError QELMailNewProcessMessageOptions(QELMailProcessMessageOptions** out)
{
    if (out == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewProcessMessageOptions");
    *out = static_cast<QELMailProcessMessageOptions*>(std::calloc(1, sizeof(QELMailProcessMessageOptions)));
    return *out != nullptr ? 0 : QELProxyLogResult(kQELError_OutOfMemory, "QELMailNewProcessMessageOptions");
}

void QELMailClearProcessMessageOptions(QELMailProcessMessageOptions* options)
{
    if (options == nullptr)
        return;
    if (options->decryptKeyDB != nullptr)
        QELFreeKeyDB(options->decryptKeyDB);
    options->decryptKeyDB = nullptr;
    sReleaseOptionList(options->encodeOptions);
    sReleaseOptionList(options->decodeOptions);
    if (options->encryptKeySet != nullptr)
        QELFreeKeySet(options->encryptKeySet);
    options->encryptKeySet = nullptr;
    sReleaseKeyDB(options->signingKey);
    sReleaseKeyDB(options->smimeSigner);
    sReleaseKeyDB(options->micKey);
    sReleaseFooter(options->textFooter, options->textFooterLength);
    sReleaseFooter(options->htmlFooter, options->htmlFooterLength);
}

void QELMailFreeProcessMessageOptions(QELMailProcessMessageOptions* options)
{
    QELMailClearProcessMessageOptions(options);
    std::free(options);
}

void QELMailFreeProcessMessageResult(QELMailProcessMessageResult* result)
{
    std::free(result);
}

void QELMailFree(void* data)
{
    std::free(data);
}
