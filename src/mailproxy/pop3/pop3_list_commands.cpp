// The commands the message list answers: STAT, LIST and UIDL from the list
// itself, DELE and RSET relayed with the list following the server's
// answer, and RETR and TOP read and handed to the retrieval.
#include <cinttypes>
#include <new>
#include <string>

#include "core/log/logging.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/pop3/pop3_message_list.h"
#include "mailproxy/pop3/pop3_patterns.h"
#include "mailproxy/pop3/pop3_session.h"

namespace {

constexpr u8 kClient = kQELProxyDirection_FromClient;
constexpr char kNoSuchMessage[] = "-ERR no such message\r\n";

// Matches the command's arguments; `number` (may be null) gets the
// message number, -1 when the command has none.
QELError sReadArguments(QELProxyPOP3Context* pop3, u32 pattern, i64* number,
                        i64* lineCount = nullptr)
{
    QELProxyMailMatch digits{}, lines{};
    const QELError err =
        lineCount != nullptr
            ? QELProxyMailMatchPCREReadLine(&pop3->mail, kClient, QELProxyPOP3Pattern(pattern),
                                            "m:msgNumber", &digits, "m:lineCount", &lines,
                                            nullptr)
            : QELProxyMailMatchPCREReadLine(&pop3->mail, kClient, QELProxyPOP3Pattern(pattern),
                                            number != nullptr ? "m:msgNumber" : nullptr, &digits,
                                            nullptr);
    if (err != kQELError_NoErr)
        return err;
    if (number != nullptr)
        *number = digits.start < 0 ? -1
                                   : QELProxyPOP3ParseNumber(
                                         QELProxyPOP3RangeBytes(pop3, kClient, digits),
                                         QELProxyPOP3RangeLength(digits));
    if (lineCount != nullptr)
        *lineCount = QELProxyPOP3ParseNumber(QELProxyPOP3RangeBytes(pop3, kClient, lines),
                                             QELProxyPOP3RangeLength(lines));
    return kQELError_NoErr;
}

QELError sSend(QELProxyPOP3Context* pop3, const std::string& text)
{
    return QELProxyMailSendBufferFlush(&pop3->mail, kQELProxyDirection_ToClient, text.data(),
                                       static_cast<u32>(text.size()));
}

// The entry of a number a client may still use, or null.
const QELProxyPOP3MessageEntry* sLiveEntry(QELProxyPOP3Context* pop3, i64 number)
{
    const QELProxyPOP3MessageEntry* entry = QELProxyPOP3Entry(pop3, number);
    return entry != nullptr && !entry->deleted ? entry : nullptr;
}

QELError sHandleSTAT(QELProxyPOP3Context* pop3)
{
    QELError err = sReadArguments(pop3, kQELProxyPOP3Pattern_STAT, nullptr);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&pop3->mail.header, "returning mailbox statistics to client");
    u64 count = 0;
    u64 total = 0; // sizes are 32-bit each, their sum is not
    for (u32 i = 0; i < pop3->messageCount; ++i) {
        if (pop3->messages[i].deleted)
            continue;
        ++count;
        total += QELProxyPOP3ClientSize(pop3->messages[i]);
    }
    err = QELProxyMailSendFormattedFlush(&pop3->mail, kQELProxyDirection_ToClient,
                                         "+OK %" PRIu64 " %" PRIu64 "\r\n", count, total);
    _qelProxyLogCriticalIfQELError(&pop3->mail.header, err,
                                   "problems returning mailbox statistics to client");
    return err;
}

// LIST and UIDL: one entry, or the whole listing as one write.
QELError sHandleListing(QELProxyPOP3Context* pop3, bool uids)
{
    i64 number = -1;
    QELError err = sReadArguments(
        pop3, uids ? kQELProxyPOP3Pattern_UIDL : kQELProxyPOP3Pattern_LIST, &number);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&pop3->mail.header, uids ? "handling unique-id request from client"
                                               : "handling list request from client");
    auto item = [&](u32 n, const QELProxyPOP3MessageEntry& entry) {
        return std::to_string(n) + " " +
               (uids ? std::string(entry.uid) : std::to_string(QELProxyPOP3ClientSize(entry)));
    };
    std::string text;
    try {
        if (number >= 0) {
            const QELProxyPOP3MessageEntry* entry = sLiveEntry(pop3, number);
            text = entry != nullptr ? "+OK " + item(static_cast<u32>(number), *entry) + "\r\n"
                                    : kNoSuchMessage;
        } else {
            text = uids ? "+OK unique-id listing follows\r\n" : "+OK scan listing follows\r\n";
            for (u32 i = 0; i < pop3->messageCount; ++i)
                if (!pop3->messages[i].deleted)
                    text += item(i + 1, pop3->messages[i]) + "\r\n";
            text += ".\r\n";
        }
        err = sSend(pop3, text);
    } catch (const std::bad_alloc&) {
        err = kQELError_OutOfMemory;
    }
    _qelProxyLogCriticalIfQELError(&pop3->mail.header, err,
                                   uids ? "problems handling unique-id request from client"
                                        : "problems handling list request from client");
    return err;
}

// DELE and RSET: the client's line goes to the server as received and the
// server's answer decides.
QELError sRelay(QELProxyPOP3Context* pop3, bool* positive)
{
    QELError err = QELProxyPOP3ForwardCommand(pop3);
    if (err == kQELError_NoErr)
        err = QELProxyPOP3ReadServerReply(pop3, 1, positive);
    if (err == kQELError_NoErr)
        err = QELProxyMailFlushOutputBuffer(&pop3->mail, kQELProxyDirection_ToClient);
    return err;
}

QELError sHandleDELE(QELProxyPOP3Context* pop3)
{
    i64 number = 0;
    QELError err = sReadArguments(pop3, kQELProxyPOP3Pattern_DELE, &number);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&pop3->mail.header, "marking message %d as deleted",
                      static_cast<int>(number));
    bool positive = false;
    err = sRelay(pop3, &positive);
    QELProxyPOP3MessageEntry* entry = QELProxyPOP3Entry(pop3, number);
    if (err == kQELError_NoErr && positive && entry != nullptr)
        entry->deleted = 1;
    _qelProxyLogCriticalIfQELError(&pop3->mail.header, err,
                                   "problems marking message %d as deleted",
                                   static_cast<int>(number));
    return err;
}

QELError sHandleRSET(QELProxyPOP3Context* pop3)
{
    QELError err = sReadArguments(pop3, kQELProxyPOP3Pattern_RSET, nullptr);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&pop3->mail.header, "handling reset from client");
    bool positive = false;
    err = sRelay(pop3, &positive);
    for (u32 i = 0; err == kQELError_NoErr && positive && i < pop3->messageCount; ++i)
        pop3->messages[i].deleted = 0;
    _qelProxyLogCriticalIfQELError(&pop3->mail.header, err, "problems handling reset from client");
    return err;
}

QELError sHandleRETR(QELProxyPOP3Context* pop3)
{
    i64 number = 0;
    QELError err = sReadArguments(pop3, kQELProxyPOP3Pattern_RETR, &number);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&pop3->mail.header, "retrieving message %d", static_cast<int>(number));
    err = QELProxyPOP3HandleRETROrTop(pop3, number, -1);
    _qelProxyLogCriticalIfQELError(&pop3->mail.header, err, "problems retrieving message %d",
                                   static_cast<int>(number));
    return err;
}

QELError sHandleTOP(QELProxyPOP3Context* pop3)
{
    i64 number = 0;
    i64 lines = 0;
    QELError err = sReadArguments(pop3, kQELProxyPOP3Pattern_TOP, &number, &lines);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&pop3->mail.header, "retrieving top %d lines of message %d",
                      static_cast<int>(lines), static_cast<int>(number));
    err = QELProxyPOP3HandleRETROrTop(pop3, number, lines);
    _qelProxyLogCriticalIfQELError(&pop3->mail.header, err,
                                   "problems retrieving top %d lines of message %d",
                                   static_cast<int>(lines), static_cast<int>(number));
    return err;
}

} // namespace

QELError QELProxyPOP3HandleListCommand(QELProxyPOP3Context* pop3, u32 code)
{
    switch (code) {
    case kQELProxyPOP3Command_RETR: return sHandleRETR(pop3);
    case kQELProxyPOP3Command_DELE: return sHandleDELE(pop3);
    case kQELProxyPOP3Command_TOP: return sHandleTOP(pop3);
    case kQELProxyPOP3Command_UIDL: return sHandleListing(pop3, true);
    case kQELProxyPOP3Command_STAT: return sHandleSTAT(pop3);
    case kQELProxyPOP3Command_LIST: return sHandleListing(pop3, false);
    case kQELProxyPOP3Command_RSET: return sHandleRSET(pop3);
    default: return kQELError_MatchNotFound;
    }
}

QELError QELProxyPOP3HandleRETROrTop(QELProxyPOP3Context* pop3, i64 number, i64 lines)
{
    const QELProxyPOP3MessageEntry* entry = sLiveEntry(pop3, number);
    if (entry == nullptr)
        return sSend(pop3, kNoSuchMessage);
    if (entry->cachedMessage == nullptr) {
        const QELError err = QELProxyPOP3RetrieveMessage(pop3, static_cast<u32>(number));
        if (err != kQELError_NoErr || entry->cachedMessage == nullptr)
            return err;
    }
    return QELProxyPOP3ServeMessage(pop3, *entry, lines);
}
