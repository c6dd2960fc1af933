// The SMTP proxy's store-and-proxy list: messages accepted early and still
// on their way, which the host persists between runs.
#pragma once

#include <string_view>

#include "mailproxy/smtp/smtp_context.h"

// Frees the list and every entry in it, under the library mutex; nothing
// when there is no list. Called by the mail layer's stop.
void QELProxySMTPShutdown();

// True while the process keeps a list (the host started store-and-proxy).
bool QELProxySMTPStoreAndProxyOn();

// Lists a header block as a new entry and saves the list with the handler;
// `id` gets the entry's id. On failure nothing stays listed. -12000 when
// there is no list or the block is empty or holds a marker line.
QELError QELProxySMTPListDelayedMessage(QELProxyEventHandlerProc handler, void* user,
                                        std::string_view headers, u32* id);
// Removes an entry again (id 0 or an unknown id: nothing) and saves the
// list with the handler; returns the save's result.
QELError QELProxySMTPUnlistDelayedMessage(QELProxyEventHandlerProc handler, void* user, u32 id);

// The end of a transaction whose client was already told "accepted": a text
// that does not start with "250" is bounced; the entry is then removed and
// the list saved; the server's transaction is reset when it is still
// there. The client hears nothing more. A failing bounce handler leaves the
// entry listed (the next start bounces it) and its answer is returned.
QELError QELProxySMTPFinishDelayed(QELProxySMTPContext* smtp, const u8* text, u32 length);

// The reply of a delayed transaction that ended without one of its own.
inline constexpr char kQELProxySMTPDelayedFailure[] = "554 QEL Tesserand: Transaction failed";
