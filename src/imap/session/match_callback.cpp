// The literal handler of IMAP line matches.
#include "imap/session/match_callback.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/log/logging.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/match_value.h"
#include "imap/session/imap_proxy.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_output.h"

namespace {

using QELProxy::IMAPProxy;

constexpr u8 kClientSide = kQELProxyDirection_FromClient;
constexpr u8 kServerSide = kQELProxyDirection_FromServer;

// The count between the braces; false when it is not one (a count with the
// top bit set, or the converter's overflow value, included).
bool sCount(const QELProxyData* window, const QELRegMatch& pair, u32& count)
{
    const QELProxyMailMatch header{pair.start, pair.end, 0, const_cast<QELProxyData*>(window)};
    std::string_view text = QELProxy::AsStringView(header);
    const size_t brace = text.find('{');
    if (brace == std::string_view::npos)
        return false;
    text.remove_prefix(brace + 1);
    return QELProxy::ParseIMAPNumber(text, count) && count < 0x7FFFFFFF;
}

// The server's go-ahead for a client literal: its lines up to the
// continuation request go to the client.
QELError sAwaitContinuation(IMAPProxy& session, const QELProxyNewIMAP4MatchCallback& callback)
{
    return QELProxy::QELProxyGuardedCall([&]() -> QELError {
        const std::string tag(callback.tag != nullptr ? callback.tag : "",
                              callback.tag != nullptr ? callback.tagLength : 0);
        QELProxy::EResponseType type = QELProxy::kIMAPResponse_Other;
        session.ReadUntilTaggedReply(tag, true, false, type, nullptr, IMAPProxy::kConsumeNone,
                                     IMAPProxy::kBlockingRead);
        return type == QELProxy::kIMAPResponse_Continuation ? kQELError_NoErr
                                                           : kQELError_BadServerReply;
    });
}

QELError sReadLiteral(QELProxyNewIMAP4Context* imap, const QELProxyNewIMAP4MatchCallback& callback,
                      QELRegMatch* pairs, u32 group, QELProxyMailMatch& out)
{
    const u8 side = callback.channel == kClientSide ? kClientSide : kServerSide;
    QELProxyMailContext* mail = &imap->mail;
    QELProxyData* window = QELProxyMailWindow(mail, side);
    u32 count = 0;
    if (!sCount(window, pairs[group], count))
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap232");
    if (count > window->maxBufferSize) {
        // The peer may be sending the bytes already; past them nothing can
        // be read in step again.
        _qelProxyLogDebug(&mail->header, "literal of %u bytes too large; ending the session",
                          static_cast<unsigned>(count));
        imap->proxy->state = QELProxy::kIMAPState_Ended;
        return QELProxyLogResult(kQELError_BufferTooSmall, "ProxyLib error: imap232");
    }
    if (side == kClientSide) {
        const QELError err = sAwaitContinuation(*imap->proxy, callback);
        if (err != kQELError_NoErr)
            return QELProxyLogResult(err, "ProxyLib error: imap231");
    }
    window->cursor = std::min(static_cast<u64>(std::max<i64>(pairs[0].end, 0)),
                              window->dataLength);
    QELError err = QELProxyMailReadBuffer(&mail->header, side, count, &out);
    if (err == kQELError_BufferTooSmall)
        imap->proxy->state = QELProxy::kIMAPState_Ended;
    if (err != kQELError_NoErr)
        return QELProxyLogResult(err, "ProxyLib error: imap233");
    out.group = group;
    pairs[0].end = static_cast<i64>(window->cursor);
    if (callback.relay) {
        const u8 toward = side == kClientSide ? kQELProxyDirection_ToServer
                                              : kQELProxyDirection_ToClient;
        err = QELProxyMailSendBufferNoFlush(mail, toward, window->buffer + window->dataOffset +
                                                              out.start,
                                            count);
    }
    return QELProxyLogResult(err, "ProxyLib error: imap233");
}

} // namespace

QELProxyNewIMAP4MatchCallback* QELProxyNewIMAP4MatchCallbackInit(
    QELProxyNewIMAP4MatchCallback* record, QELProxyRegMatchHandlerProc handler,
    QELProxyNewIMAP4Context* context, u8 channel, const char* tag, u32 tagLength, u8 relay,
    QELProxyMailMatch* out)
{
    *record = {handler, context, channel, tag, tagLength, relay, out};
    return record;
}

QELError QELProxyNewIMAP4LiteralRegMatchHandler(void* source, u32 nmatch, QELRegMatch* pairs,
                                                u32 group, const char* /*spec*/,
                                                va_list /*args*/, void* record)
{
    const auto* callback = static_cast<const QELProxyNewIMAP4MatchCallback*>(record);
    if (callback == nullptr || pairs == nullptr || group >= nmatch)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap230");
    const QELRegMatch& pair = pairs[group];
    if (pair.start < 0 || pair.end < pair.start)
        return kQELError_NoErr;
    QELProxyMailMatch scratch{};
    QELProxyMailMatch& out = callback->out != nullptr ? *callback->out : scratch;
    out = {pair.start, pair.end, group, source};
    if (pair.end != pairs[0].end)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap230");
    QELProxyNewIMAP4Context* imap = callback->context;
    if (imap == nullptr || imap->proxy == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap230");
    return sReadLiteral(imap, *callback, pairs, group, out);
}
