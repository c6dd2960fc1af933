// Progress of a message on its way to the server, and store-and-proxy's
// early acceptance: the idle routine, the transmit callback's report and
// the arming at the end of DATA.
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// At the end of DATA: the early acceptance is due `store-and-proxy-delay`
// seconds from `now` while the process keeps a list; otherwise never.
void QELProxySMTPArmStoreAndProxy(QELProxySMTPContext* smtp, u32 now);

// The activation when due (its failure is logged; the message then gets
// its ordinary reply), then the progress event when due; returns the
// event's answer. The caller holds the run lock.
QELError QELProxySMTPReportProgress(QELProxySMTPContext* smtp, u32 now);

// The SMTP row's idle routine. It works only while it can take the run lock
// (the connection waits for a peer); otherwise it asks again in 1 s.
QELError QELProxySMTPIdle(QELProxyContext* context, u32* next);

// The run lock's life with the context, and the connection's hold on it:
// from the start of its work to the end (the mail layer lets it go around
// the waits for a peer while it is held).
QELError QELProxySMTPInitRunLock(QELProxySMTPContext* smtp);
void QELProxySMTPFreeRunLock(QELProxySMTPContext* smtp);
void QELProxySMTPHoldRunLock(QELProxySMTPContext* smtp);
void QELProxySMTPLetGoRunLock(QELProxySMTPContext* smtp);
