// Life cycle of a decode's bookkeeping and of its sections.
#include "mail/decrypt/decrypt_records.h"

#include "QELerrors.h"
#include "mail/tree/mail_annotation.h"

#include <cstdlib>

QELError sInitializeQELMailDecryptData(QELMailDecryptAndVerifyContext* context, u32 format,
                                       QELMailDecryptData* data, const QELMailAnnotation* wrapperAnnotation)
{
    if (data == nullptr)
        return kQELError_BadParameters;
    *data = QELMailDecryptData{};
    if (context == nullptr)
        return 0;
    data->context = context;
    data->format = format;
    if (wrapperAnnotation != nullptr) {
        data->wrapperAnnotation = QELMailCloneAnnotation(wrapperAnnotation);
        if (data->wrapperAnnotation == nullptr)
            return kQELError_OutOfMemory;
    }
    return 0;
}

void sReleaseSectionOutput(QELMailDecryptData* data, QELProxyMailDecryptSection* section)
{
    if (section->output != nullptr && section->output != data->signedData)
        QELFreeData(section->output);
    section->output = nullptr;
    section->outputLength = 0;
}

static void sFreeSection(QELMailDecryptData* data, QELProxyMailDecryptSection* section)
{
    if (section == nullptr)
        return;
    free(section->fileName);
    free(section->charset);
    QELMailFreeAnnotation(section->annotation);
    sReleaseSectionOutput(data, section);
    free(section);
}

void sFreeDecryptData(QELMailDecryptData* data)
{
    if (data == nullptr)
        return;
    for (u32 i = 0; i < data->sectionCount; ++i)
        sFreeSection(data, data->sections[i]);
    free(data->sections);
    if (data->recipientsKeyDB != nullptr)
        QELFreeKeyDB(data->recipientsKeyDB);
    QELMailFreeAnnotation(data->wrapperAnnotation);
    *data = QELMailDecryptData{};
}

QELError sAppendDecryptSection(QELMailDecryptData* data)
{
    auto* section = static_cast<QELProxyMailDecryptSection*>(calloc(1, sizeof(QELProxyMailDecryptSection)));
    if (section == nullptr)
        return kQELError_OutOfMemory;
    section->annotation = QELMailNewAnnotation();
    auto** grown = static_cast<QELProxyMailDecryptSection**>(
        realloc(data->sections, (data->sectionCount + 1) * sizeof(QELProxyMailDecryptSection*)));
    if (section->annotation == nullptr || grown == nullptr) {
        if (grown != nullptr)
            data->sections = grown;
        QELMailFreeAnnotation(section->annotation);
        free(section);
        return kQELError_OutOfMemory;
    }
    QELMailSetAnnotationEncodingFormat(section->annotation, data->format);
    data->sections = grown;
    data->sections[data->sectionCount++] = section;
    return 0;
}
