// The fixed table of the eight services a proxy context can be created for,
// keyed by the protocol's port. Which routines a row has comes from the
// layer that implements it (core/service/service_registry.h); the rows themselves,
// their order and names never change.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;
struct QELProxyServiceRoutines;

constexpr u16 kQELProxyServiceRowCount = 8;

// One row as the core uses it: the fixed id and name, and the routines the
// implementing layer registered (all null, and the header's size, while none
// did). A row without a registered layer answers new-context with -11975.
struct QELProxyServiceInfo {
    u16 service;
    u32 contextSize;
    const char* name;
    QELError (*init)();
    QELError (*cleanup)();
    QELError (*newContext)(QELProxyContext* context);
    void (*freeContext)(QELProxyContext* context);
    QELError (*filterStream)(QELProxyContext* context);
    QELError (*idle)(QELProxyContext* context, u32* next);
};

// Row `row` (below kQELProxyServiceRowCount) as it stands now.
QELProxyServiceInfo QELProxyServiceRow(u16 row);

// The index of the row serving `service`, or -1.
int QELProxyFindServiceRow(u16 service);
