// Replay records: one recipient's delivery as one block the host keeps
// (five fields, each a u32 length in native byte order and its bytes).
#pragma once

#include <span>

#include "mailproxy/smtp/smtp_context.h"

enum : u32 {
    kQELProxySMTPReplay_From,
    kQELProxySMTPReplay_MailParameters,
    kQELProxySMTPReplay_Recipient,
    kQELProxySMTPReplay_RcptParameters,
    kQELProxySMTPReplay_Message,
    kQELProxySMTPReplay_FieldCount,
};

using QELProxySMTPReplayFields = std::span<const u8>[kQELProxySMTPReplay_FieldCount];

// A block of the context's memory manager holding the fields. -11999 when
// it cannot be made.
QELError QELProxySMTPMakeReplayRecord(QELProxyContext* context,
                                      const QELProxySMTPReplayFields& fields, u8** record,
                                      u32* length);
// Splits a record into its fields (views into it). -12000 unless every
// length fits in what remains and the message ends exactly at the end.
QELError QELProxySMTPParseReplayRecord(const u8* record, u32 length, QELProxySMTPReplayFields& fields);
