// Message-level fields of a MIME view, parsed from the top part's header
// and cached in the view: MIME-Version, Message-ID, Sender and From.
#pragma once

#include "QELtypes.h"

struct QELMIMEMessage;
struct QELMIMEMessageMailbox;

// On any failure *version is 1.0.
QELError QELMIMEMessagePeekMIME_VersionField(QELMIMEMessage* message, double* version);
// "<left@right>".
QELError QELMIMEMessagePeekMessage_IDField(QELMIMEMessage* message, const char** messageID);
QELError QELMIMEMessagePeekSenderField(QELMIMEMessage* message, QELMIMEMessageMailbox** mailbox);
QELError QELMIMEMessagePeekFromField(QELMIMEMessage* message, QELMIMEMessageMailbox** list);
// First mailbox of Sender, or of From when there is no Sender.
QELError QELMIMEMessagePeekSender(QELMIMEMessage* message, const char** displayName,
                                  const char** address);
