// The host's answers to the cookie-request and authentication events. A
// cookie is a credential: it is logged by length only and wiped before its
// memory is freed.
#include "mailproxy/common/event_answers.h"

#include <cstdlib>
#include <cstring>

#include "core/log/logging.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/test_seams.h"
#include "core/entry_guard.h"

namespace {

void sFreeCookie(u8* cookie, u32 length)
{
    if (cookie == nullptr)
        return;
    explicit_bzero(cookie, length);
    if (QELProxyMailTestObserveCookieFree)
        QELProxyMailTestObserveCookieFree(cookie, length);
    std::free(cookie);
}

// The event's mail context when the event is of `type`, else null.
QELProxyMailContext* sMailEvent(const QELProxyEvent* event, QELProxyEventType type)
{
    if (event == nullptr || event->type != type)
        return nullptr;
    return QELProxyMailContextOf(event->context);
}

} // namespace

void QELProxyMailFreeRequestCookie(QELProxyEvent* event)
{
    if (event == nullptr || event->type != kQELProxyEvent_RequestCookie)
        return;
    QELProxyCookieEvent& record = event->data.requestCookie;
    sFreeCookie(record.cookie, record.cookieLength);
    record.cookie = nullptr;
    record.cookieLength = 0;
}

bool QELProxyMailRequestCookieFitsOneLine(const QELProxyEvent* event)
{
    if (event == nullptr || event->type != kQELProxyEvent_RequestCookie)
        return true;
    const QELProxyCookieEvent& record = event->data.requestCookie;
    if (record.cookie == nullptr)
        return true;
    for (u32 i = 0; i < record.cookieLength; ++i) {
        const u8 byte = record.cookie[i];
        if (byte == '\r' || byte == '\n' || byte == 0)
            return false;
    }
    return true;
}

static QELError sRequestCookieEventSetCookie(QELProxyEvent* event, const u8* cookie,
                                             u32 length)
{
    QELProxyContext* context = event != nullptr ? event->context : nullptr;
    _qelProxyLogDebug(context, "setting cookie on request cookie event (%u bytes)",
                      unsigned{length});
    QELError err = kQELError_BadParameters;
    if (cookie != nullptr && sMailEvent(event, kQELProxyEvent_RequestCookie) != nullptr) {
        QELProxyMailFreeRequestCookie(event);
        // One byte at least, so an empty cookie still reads as set.
        auto* copy = static_cast<u8*>(std::malloc(length > 0 ? length : 1));
        err = copy != nullptr ? kQELError_NoErr : kQELError_OutOfMemory;
        if (copy != nullptr) {
            std::memcpy(copy, cookie, length);
            event->data.requestCookie.cookie = copy;
            event->data.requestCookie.cookieLength = length;
        }
    }
    _qelProxyLogCriticalIfQELError(context, err, "unable to set cookie on request cookie event");
    return err;
}

QELError QELProxyMailRequestCookieEventSetCookie(QELProxyEvent* event, const u8* cookie, u32 length)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sRequestCookieEventSetCookie(event, cookie, length); });
}

static QELError sAuthenticationEvent_SetAccountGUID(QELProxyEvent* event, const char* guid)
{
    QELProxyMailContext* mail = sMailEvent(event, kQELProxyEvent_Authentication);
    QELError err = kQELError_BadParameters;
    char* copy = nullptr;
    if (mail != nullptr && guid != nullptr) {
        copy = strdup(guid);
        err = copy != nullptr ? kQELError_NoErr : kQELError_OutOfMemory;
    }
    if (copy != nullptr) {
        std::free(mail->accountGUID);
        mail->accountGUID = copy;
    }
    _qelProxyLogCriticalIfQELError(event != nullptr ? event->context : nullptr, err,
                                   "unable to set account GUID on authentication event");
    return err;
}

QELError QELProxyMailAuthenticationEvent_SetAccountGUID(QELProxyEvent* event, const char* guid)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sAuthenticationEvent_SetAccountGUID(event, guid); });
}
