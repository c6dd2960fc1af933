// Read-only, lazily parsed views of a MIME message held in the caller's
// bytes: the message, its parts, the split of a part into header and body
// and the navigation between parts.
//
// Every operation returns a QELError unless noted; out arguments may be
// null and are cleared on failure; a null message or part gives -12000.
// What a Peek hands out belongs to the view until QELMIMEFreeMessage. The
// caller keeps the bytes alive and unmoved while the view exists; the view
// never writes into them, so they may be read-only.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMIMEMessage;
struct QELMIMEPart;

QELError QELMIMENewMessage(QELContext* context, const u8* data, u32 length, QELMIMEMessage** message);
void QELMIMEFreeMessage(QELMIMEMessage* message);

QELContext* QELMIMEMessagePeekContext(const QELMIMEMessage* message);
QELError QELMIMEMessagePeekData(const QELMIMEMessage* message, const u8** data, u32* length);
QELError QELMIMEMessagePeekTopPart(QELMIMEMessage* message, QELMIMEPart** part);

// A part record over bytes of the message (the operations below use it).
QELError QELMIMENewPartFromMessage(QELMIMEMessage* message, const u8* data, u32 length,
                                   QELMIMEPart** part);

bool QELMIMEPartIsTopOfMessage(const QELMIMEPart* part);
QELError QELMIMEPartPeekMessage(const QELMIMEPart* part, QELMIMEMessage** message);
QELContext* QELMIMEPartPeekContext(const QELMIMEPart* part);
QELError QELMIMEPartPeekData(const QELMIMEPart* part, const u8** data, u32* length);
QELError QELMIMEPartPeekHeaderData(QELMIMEPart* part, const u8** data, u32* length);
QELError QELMIMEPartPeekBodyData(QELMIMEPart* part, const u8** data, u32* length);
QELError QELMIMEPartPeekHeaderAndBodyData(QELMIMEPart* part, const u8** header, u32* headerLength,
                                          const u8** body, u32* bodyLength);

// First child of a multipart. Always returns 0: a failure shows only as a
// null child (-12565 for a part that is not multipart is not returned).
// Parts nest at most 100 levels (the top part is level 1): a multipart at
// level 100 shows no children, as the mail tree refuses such a message
// with -12563 (kQELMailNestingLimit in mail/mime/mail_bounds.h).
QELError QELMIMEPartPeekSubparts(QELMIMEPart* part, QELMIMEPart** firstChild);
QELError QELMIMEPartPeekNextSibling(QELMIMEPart* part, QELMIMEPart** next);
QELError QELMIMEPartPeekPreviousSibling(const QELMIMEPart* part, QELMIMEPart** previous);
QELError QELMIMEPartPeekParent(const QELMIMEPart* part, QELMIMEPart** parent);

// The first child of a multipart with the reason when there is none:
// -12563 for a part at the nesting limit (level 100), -12565 for a part
// that is not multipart, and the other codes of the search.
QELError QELMIMEPartFindSubpartsInt(QELMIMEPart* part, QELMIMEPart** firstChild);
// A part record over the body of `container` one level below it, without
// parent: the top part of an embedded message, which then shares the view's
// records and its delimiter lines. -12563 at the nesting limit.
QELError QELMIMENewEmbeddedPartInt(QELMIMEPart* container, QELMIMEPart** top);

// Splits a part into header and body once; a failed split is tried again
// on the next request. Used by the header-field layer.
QELError QELMIMEPartSplitInt(QELMIMEPart* part);
