// Making, attaching and freeing the IM part of a context.
#include "im/buddy/im_context.h"

#include <cstring>

#include "im/buddy/buddy_list.h"

QELError QELProxyIMInit()
{
    return kQELError_NoErr;
}

void QELProxyIMCleanup() {}

QELError QELProxyIMNewContext(QELProxyContext* context)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    QELProxyIMContext* im = QELProxyIMPart(context);
    std::memset(im, 0, sizeof *im);
    return QELNewKeyDB(context->sdkContext, &im->ownKeyDB);
}

QELError QELProxyIMFreeContext(QELProxyContext* context)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    QELProxyIMContext* im = QELProxyIMPart(context);
    QELError result = kQELError_NoErr;
    if (im->ownKeySet != nullptr) {
        result = QELFreeKeySet(im->ownKeySet);
        im->ownKeySet = nullptr;
    }
    if (im->ownKeyDB != nullptr) {
        if (const QELError err = QELFreeKeyDB(im->ownKeyDB))
            result = err;
        im->ownKeyDB = nullptr;
    }
    if (im->buddyList != nullptr) {
        if (const QELError err = qelReleaseBuddyList(im->buddyList))
            result = err;
        im->buddyList = nullptr;
    }
    return result;
}

QELError qelAttachBuddyList(QELProxyContext* context, QELProxyIMBuddyList* list)
{
    if (context == nullptr || list == nullptr || QELProxyIMPart(context)->buddyList != nullptr)
        return kQELError_BadParameters;
    if (const QELError err = qelRetainBuddyList(list))
        return err;
    QELProxyIMPart(context)->buddyList = list;
    return kQELError_NoErr;
}
