// Annotation records carried by parts and leaf sections of the mail tree:
// the outcome of decrypting and verifying them.
//
// Interim: the tree only creates, clones and frees them here; the records'
// fields and the operations on them come with the annotation module.
#pragma once

#include <memory>

struct QELMailAnnotation;

// A zeroed record, or null without memory.
QELMailAnnotation* QELMailNewAnnotation();
void QELMailFreeAnnotation(QELMailAnnotation* annotation);
// Null for null or without memory.
QELMailAnnotation* QELMailCloneAnnotation(const QELMailAnnotation* annotation);

struct QELMailAnnotationDeleter {
    void operator()(QELMailAnnotation* annotation) const { QELMailFreeAnnotation(annotation); }
};
using QELMailAnnotationPtr = std::unique_ptr<QELMailAnnotation, QELMailAnnotationDeleter>;
