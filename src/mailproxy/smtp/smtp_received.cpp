// The Received header, the processed marker and their time stamp.
#include "mailproxy/smtp/smtp_received.h"

#include <ctime>
#include <locale.h>

#include "QELsdk.h"
#include "core/buffers/iovec.h"

namespace {

locale_t sCLocale()
{
    // Made once and kept for the process: no thread ever frees it.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return cLocale;
}

} // namespace

bool QELProxySMTPTimeStamp(i64 now, char* text, u32 size)
{
    const locale_t cLocale = sCLocale();
    const time_t when = static_cast<time_t>(now);
    struct tm local {};
    if (cLocale == static_cast<locale_t>(0) || localtime_r(&when, &local) == nullptr)
        return false;
    return strftime_l(text, size, "%a, %d %b %Y %H:%M:%S %z", &local, cLocale) != 0;
}

QELError QELProxySMTPAppendReceived(QELProxySMTPContext* smtp, QELIOVec* vector,
                                    const char* stamp)
{
    char address[32] = "";
    const bool named = smtp->clientAddress != 0;
    if (named && QELFormatIPv4Address(smtp->clientAddress, address, sizeof address) != kQELError_NoErr)
        address[0] = 0;
    const char* hostName = smtp->mail.hostName != nullptr ? smtp->mail.hostName : "";
    // No client greeted a replay: the proxy names itself.
    const char* domain = smtp->clientDomain != nullptr ? smtp->clientDomain : hostName;
    return QELIOVecAppendFormattedData(
        vector, "Received: from %s%s%s%s\r\n  by %s (QEL Tesserand service);\r\n  %s\r\n", domain,
        named ? " ([" : "", named ? address : "", named ? "])" : "", hostName, stamp);
}

QELError QELProxySMTPAppendProcessedMarker(QELProxySMTPContext* smtp, QELIOVec* vector,
                                           const char* stamp)
{
    const char* hostName = smtp->mail.hostName != nullptr ? smtp->mail.hostName : "";
    return QELIOVecAppendFormattedData(vector, "X-QEL-Tesserand: processed;\r\n\tby %s on %s\r\n",
                                       hostName, stamp);
}
