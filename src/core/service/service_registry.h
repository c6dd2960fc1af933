// The registration point through which the layers above the core hand it
// their routines: the service rows they implement and the upward hooks the
// core and the layers call (mail-layer init and cleanup, the mail library's
// option parser, the mail library's journal dumpers, the mail layer's dumper
// of captured logins, the IMAP cache's memory quota). The core never
// includes a higher layer; until a layer registers, its rows and hooks stay
// empty.
//
// A layer registers from a namespace-scope QELProxyServiceRegistrar (or by
// calling the functions below) before the host's first QELProxyLibInit.
// Registered records must outlive their registration (use static storage).
// Registration is process-wide and not counted; registering again replaces.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

// What a layer supplies for one service row. Any routine may be null.
struct QELProxyServiceRoutines {
    u32 contextSize; // of the whole context record, at least sizeof(QELProxyContext)
    QELError (*init)();
    QELError (*cleanup)();
    QELError (*newContext)(QELProxyContext* context);
    void (*freeContext)(QELProxyContext* context);
    QELError (*filterStream)(QELProxyContext* context);
    QELError (*idle)(QELProxyContext* context, u32* next);
};

// Registers the routines of the row that serves `service` (a port of the
// service table); null restores the row's empty state. -12600 for a service
// that is not in the table, -12000 for a context size below the header's.
QELError QELProxyRegisterService(u16 service, const QELProxyServiceRoutines* routines);

// The routines registered for table row `row`, or null.
const QELProxyServiceRoutines* QELProxyRegisteredService(u16 row);

// Upward hooks.
struct QELProxyMailLayerHooks {
    QELError (*init)();    // cleans up after itself when it fails
    void (*cleanup)();
};
struct QELProxyMailJournalDumpers {
    // Each returns the node it made, 0 for none.
    u64 (*mailMessage)(u64 parent, struct QELMailMessage* message, const u8* data, u32 length);
    u64 (*mimeMessage)(u64 parent, struct QELMIMEMessage* message);
    u64 (*sdkEvent)(u64 parent, struct QELEvent* event);
};
// The mechanism's child of an authentication event's node: identities only,
// never a password or digest. The mail layer registers it apart from the mail
// library's record: both register while the library loads, in no fixed
// order, so one shared record would lose a half.
using QELProxyMailAuthenticationDumper = u64 (*)(u64 parent, u8 mechanism,
                                                 struct QELProxyIMAP4AuthenticationData* data);
using QELProxyMailOptionParser = QELError (*)(const char* options);
// Hands the classic cache size to the object-based IMAP cache as its memory
// quota (a negative count means 0).
using QELProxyIMAPCacheQuotaSetter = QELError (*)(i64 bytes);

// Null clears a hook.
void QELProxyRegisterMailLayer(const QELProxyMailLayerHooks* hooks);
void QELProxyRegisterMailOptionParser(QELProxyMailOptionParser parser);
void QELProxyRegisterMailJournalDumpers(const QELProxyMailJournalDumpers* dumpers);
void QELProxyRegisterMailAuthenticationDumper(QELProxyMailAuthenticationDumper dumper);
void QELProxyRegisterIMAPCacheQuotaSetter(QELProxyIMAPCacheQuotaSetter setter);

// The mail-layer hooks registered now, or null (for code that swaps them and
// puts them back).
const QELProxyMailLayerHooks* QELProxyRegisteredMailLayer();

// What the core calls: the mail layer's init (0 when none is registered) and
// cleanup, the mail library's option parser (0 when none), and the dumpers
// (null when none).
QELError QELProxyMailLayerInit();
void QELProxyMailLayerCleanup();
QELError QELProxyMailOptionParserCall(const char* options);
// The parser registered now (null for none), so that a test can put it back.
QELProxyMailOptionParser QELProxyRegisteredMailOptionParser();
const QELProxyMailJournalDumpers* QELProxyMailJournalDumpersPeek();
QELProxyMailAuthenticationDumper QELProxyMailAuthenticationDumperPeek();
// The IMAP cache's quota setter; -12000 while no IMAP cache registered one.
QELError QELProxyIMAPCacheQuotaSetterCall(i64 bytes);

// One-line registration of a service row from a layer's own source file.
class QELProxyServiceRegistrar {
public:
    QELProxyServiceRegistrar(u16 service, const QELProxyServiceRoutines& routines)
    {
        QELProxyRegisterService(service, &routines);
    }
};
