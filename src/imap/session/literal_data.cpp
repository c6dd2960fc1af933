// Reading the bytes of a literal.
#include "imap/session/literal_data.h"

#include <string_view>

#include "core/log/logging.h"
#include "imap/session/imap_proxy.h"
#include "mailproxy/common/mail_output.h"

namespace {

constexpr std::string_view kContinuation = "+ Ready for additional command text\r\n";

} // namespace

QELError QELProxyNewIMAP4ReadLiteralData(QELProxyNewIMAP4Context* imap, u8 side, u32 count,
                                         QELProxyMailMatch* data)
{
    if (imap == nullptr)
        return kQELError_BadParameters;
    QELProxyMailContext* mail = &imap->mail;
    QELProxyContext* header = &mail->header;
    const bool client = side == kQELProxyDirection_FromClient;
    const QELProxyData* window = client ? mail->clientData : mail->serverData;
    if (window == nullptr || count > window->maxBufferSize) {
        _qelProxyLogDebug(header, "literal of %u bytes too large", static_cast<unsigned>(count));
        if (!client && imap->proxy != nullptr)
            imap->proxy->EndSession(kQELError_BufferTooSmall);
        return kQELError_BufferTooSmall;
    }
    if (client) {
        const QELError sent = QELProxyMailSendBufferFlush(
            mail, kQELProxyDirection_ToClient, kContinuation.data(),
            static_cast<u32>(kContinuation.size()));
        if (sent != kQELError_NoErr)
            return sent;
    }
    const QELError err = QELProxyMailReadBuffer(header, client ? kQELProxyDirection_FromClient
                                                               : kQELProxyDirection_FromServer,
                                                count, data);
    if (err == kQELError_BufferTooSmall && !client && imap->proxy != nullptr)
        imap->proxy->EndSession(kQELError_BufferTooSmall);
    return err;
}
