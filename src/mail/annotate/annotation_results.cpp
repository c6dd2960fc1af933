// Marking a result as signed by an unknown key, and clearing the results of
// a tree part by part.
#include "mail/annotate/annotation_results.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotate/part_annotation.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

QELError QELMailSetAnnotationToUnknownKey(QELMailAnnotation* annotation)
{
    if (annotation == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetAnnotationToUnknownKey");
    QELMailClearAnnotationSignatureData(annotation);
    annotation->isSigned = 1;
    annotation->knownKey = 0;
    const QELError error = qelmail::Guard([&]() -> QELError {
        annotation->signerName = "Unknown Key";
        annotation->issuer = "Unknown";
        return 0;
    });
    return error ? QELProxyLogResult(error, "QELMailSetAnnotationToUnknownKey copy") : 0;
}

QELError QELMailClearAnnotationProc(QELMailPart* part, void*)
{
    if (part == nullptr || (part->kind != kQELMailPartLeaf && part->kind != kQELMailPartMultipart &&
                            part->kind != kQELMailPartEmbedded))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailClearAnnotationProc kind");
    QELMailClearPartAnnotations(part, 0);
    return 0;
}
