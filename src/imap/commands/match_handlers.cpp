// The reply and predicate handler records.
#include "imap/commands/match_handlers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log/logging.h"
#include "imap/session/client_relay.h"
#include "imap/session/imap_proxy.h"

namespace {

bool sTookPart(const QELRegMatch& pair)
{
    return pair.start >= 0 && pair.end >= pair.start;
}

} // namespace

QELProxyNewIMAP4MatchResponseCallback* QELProxyNewIMAP4MatchResponseCallbackInit(
    QELProxyNewIMAP4MatchResponseCallback* record, QELProxyRegMatchHandlerProc handler,
    QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength, u8 relayTagged,
    u8 cancelContinuation, QELProxy::EResponseType* type, QELProxyMailMatch* line)
{
    *record = {handler, context, tag, tagLength, relayTagged, cancelContinuation, type, line};
    return record;
}

QELProxyNewIMAP4BinaryPredicate* QELProxyNewIMAP4BinaryPredicateInit(
    QELProxyNewIMAP4BinaryPredicate* record, QELProxyRegMatchHandlerProc handler, const void* a,
    const void* b, u32 length, void* equal, void* other)
{
    *record = {handler, a, b, length, equal, other};
    return record;
}

QELError QELProxyNewIMAP4ResponseRegMatchHandler(void* source, u32 /*nmatch*/,
                                                 QELRegMatch* pairs, u32 group,
                                                 const char* /*spec*/, va_list /*args*/,
                                                 void* record)
{
    const auto* callback = static_cast<const QELProxyNewIMAP4MatchResponseCallback*>(record);
    if (!sTookPart(pairs[group]))
        return kQELError_NoErr;
    if (pairs[group].end != pairs[0].end)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap237");
    QELProxyNewIMAP4Context* context = callback->context;
    if (context == nullptr || context->proxy == nullptr || callback->tag == nullptr)
        return kQELError_BadParameters;
    QELProxy::IMAPProxy& session = *context->proxy;
    auto* window = static_cast<QELProxyData*>(source);
    window->cursor = std::min(static_cast<u64>(pairs[0].end), window->dataLength);
    const std::string tag(reinterpret_cast<const char*>(callback->tag), callback->tagLength);
    QELProxyMailMatch line{};
    const QELError err = QELProxy::RelayTaggedReply(
        session, tag, callback->relayTagged != 0, callback->cancelContinuation != 0,
        callback->type, &line);
    if (err != kQELError_NoErr)
        return QELProxyLogResult(err, "ProxyLib error: imap238");
    line.group = group;
    if (callback->line != nullptr)
        *callback->line = line;
    pairs[0].end = static_cast<i64>(window->cursor);
    return kQELError_NoErr;
}

QELError QELProxyNewIMAP4ChallengeAndResponseRegMatchHandler(void* source, u32 /*nmatch*/,
                                                             QELRegMatch* pairs, u32 group,
                                                             const char* /*spec*/,
                                                             va_list /*args*/, void* record)
{
    const auto* callback = static_cast<const QELProxyNewIMAP4MatchCallback*>(record);
    if (!sTookPart(pairs[group]))
        return kQELError_NoErr;
    if (pairs[group].end != pairs[0].end)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap234");
    QELProxyNewIMAP4Context* context = callback->context;
    if (context == nullptr || context->proxy == nullptr || callback->tag == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap234");
    QELProxy::IMAPProxy& session = *context->proxy;
    auto* window = static_cast<QELProxyData*>(source);
    window->cursor = std::min(static_cast<u64>(pairs[0].end), window->dataLength);
    const std::string tag(callback->tag, callback->tagLength);
    QELProxyMailMatch answer{};
    const QELError err =
        QELProxy::RelayChallengeAndResponse(session, tag, callback->relay != 0, &answer);
    if (err != kQELError_NoErr)
        return QELProxyLogResult(err, "ProxyLib error: imap235");
    answer.group = group;
    if (callback->out != nullptr)
        *callback->out = answer;
    pairs[0].end = static_cast<i64>(window->cursor);
    return kQELError_NoErr;
}

QELError QELProxyNewIMAP4MemCmpPredicateRegMatchHandler(void* source, u32 nmatch,
                                                        QELRegMatch* pairs, u32 group,
                                                        const char* spec, va_list args,
                                                        void* record)
{
    const auto* predicate = static_cast<const QELProxyNewIMAP4BinaryPredicate*>(record);
    const bool equal = predicate->a != nullptr && predicate->b != nullptr &&
                       std::memcmp(predicate->a, predicate->b, predicate->length) == 0;
    void* chosen = equal ? predicate->equal : predicate->other;
    if (chosen == nullptr)
        return kQELError_NoErr;
    const auto* next = static_cast<const QELProxyRegMatchHandler*>(chosen);
    return QELProxyLogResult(next->handler(source, nmatch, pairs, group, spec, args, chosen),
                             "ProxyLib error: imap239");
}
