// Interim annotation records: an empty record that can be made, cloned and
// freed, until the annotation module brings the real one.
#include "mail/mail_annotation.h"

#include <new>

struct QELMailAnnotation {
    unsigned char reserved = 0;
};

QELMailAnnotation* QELMailNewAnnotation()
{
    return new (std::nothrow) QELMailAnnotation();
}

void QELMailFreeAnnotation(QELMailAnnotation* annotation)
{
    delete annotation;
}

QELMailAnnotation* QELMailCloneAnnotation(const QELMailAnnotation* annotation)
{
    return annotation ? new (std::nothrow) QELMailAnnotation(*annotation) : nullptr;
}
