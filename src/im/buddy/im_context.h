// The IM part of an OSCAR connection's context (right after the core
// header): the user's own screen name and keys and the link to the login's
// buddy list; and the calls that make, attach and free it.
#pragma once

#include "QELproxy.h"
#include "QELsdk.h"
#include "core/service/proxy_context.h"

struct QELProxyIMBuddyList;

struct QELProxyIMContext {
    QELProxyIMBuddyList* buddyList; // none until attached; one hold while attached
    char ownScreenName[64];         // NUL-terminated, at most 63 characters
    QELKeyDB* ownKeyDB;             // made empty with the context
    QELKeySet* ownKeySet;           // the user's keys inside ownKeyDB, or none
};

// How every context of the IM layer begins: the core header, then the IM part.
struct QELProxyIMContextHead {
    QELProxyContext header;
    QELProxyIMContext im;
};

inline QELProxyIMContext* QELProxyIMPart(QELProxyContext* context)
{
    return &reinterpret_cast<QELProxyIMContextHead*>(context)->im;
}

// Called from the OSCAR service's init and cleanup; nothing to do (init 0).
QELError QELProxyIMInit();
void QELProxyIMCleanup();

// No list, no key set, own name all zero; a new empty key database in the
// context's SDK context. The result of QELNewKeyDB.
QELError QELProxyIMNewContext(QELProxyContext* context);
// Frees the key set, then the key database, then releases the context's hold
// on its list (the last holder frees the list). The result of the last SDK
// release that failed, else 0.
QELError QELProxyIMFreeContext(QELProxyContext* context);

// Attaches the context to a list: one hold taken under the list's mutex.
// -12000 for no context or list, or a context already attached; -11970 when
// the mutex cannot be taken.
QELError qelAttachBuddyList(QELProxyContext* context, QELProxyIMBuddyList* list);
