// The user's own state: the status text the proxy sends, the "2" message to
// the system sender, switching protection off and on for the user, and the
// server's self information and the user's status changes.
#include <clocale>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "core/text/byte_order.h"
#include "im/buddy/im_log.h"
#include "im/oscar/oscar_compose.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_presence.h"

namespace {

constexpr char kSystemSender[] = "aolsystemmsg";

// ctime's text without its newline, made without shared static buffers.
void sTimeText(u32 seconds, char (&text)[64])
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const time_t when = static_cast<time_t>(seconds);
    struct tm local {};
    text[0] = '\0';
    if (cLocale == static_cast<locale_t>(0) || localtime_r(&when, &local) == nullptr ||
        strftime_l(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local, cLocale) == 0)
        text[0] = '\0';
}

} // namespace

QELError sSetStatus(QELProxyContext* context, bool protectionOn)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    u32 requestID = 0;
    if (const QELError err = qelOSCARRandomRequestID(context, &requestID))
        return err;
    OSCARFrameBuilder frame(2);
    frame.Snac(0x0001, 0x001E, 0, requestID).TlvHeader(0x1D, 20);
    frame.U16(0x0002).U8(0x04).U8(0x0E).U16(12);
    frame.Text(protectionOn ? "QEL Enabled " : "QEL Disabled").U16(0);
    frame.Finish();
    return qelOSCARSendComposed(context, frame.bytes(), kQELProxyDirection_ToServer);
}

QELError sSendSystemMessageTwo(QELProxyContext* context)
{
    u32 requestID = 0;
    u8 cookie[8];
    if (const QELError err = qelOSCARRandomRequestID(context, &requestID))
        return err;
    if (const QELError err = qelOSCARRandomCookie(context, cookie))
        return err;
    OSCARFrameBuilder frame(2);
    frame.Snac(0x0004, 0x0006, 0, requestID).Bytes(cookie, sizeof cookie).U16(1);
    frame.U8(sizeof kSystemSender - 1).Text(kSystemSender);
    frame.TlvHeader(2, 16);
    frame.U16(0x0501).U16(3).U8(1).U8(2).U8(1);
    frame.U16(0x0101).U16(5).U16(0).U16(0).Text("2");
    frame.Finish();
    return qelOSCARSendComposed(context, frame.bytes(), kQELProxyDirection_ToServer);
}

QELError qelOSCARSwitchPresence(QELProxyContext* context, bool on)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    oscar->keysUsable = on ? 1 : 0;
    QELError result = sSetUserInfo(context, on);
    if (oscar->optionFlags & kOSCAROption_StatusText) {
        if (const QELError err = sSetStatus(context, on))
            result = err;
    }
    return result;
}

QELError sParseSelfInfo(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (command->direction != kQELProxyDirection_FromServer || command->flap == nullptr)
        return kQELError_NoErr;
    const u8* bytes = command->bytes->bytes;
    const u32 end = qelOSCARPayloadEnd(command);
    const u32 data = qelOSCARSnacDataOffset(command);
    if (data >= end || bytes[data] == 255)
        return kQELError_NoErr;
    const u32 nameLength = bytes[data];
    const u32 counted = data + 1 + nameLength; // warning level, then the count
    if (end - data < 1 + nameLength + 4)
        return kQELError_NoErr;
    const u16 count = QELEndianToUInt16(0, bytes + counted + 2);
    const u32 payload = command->flap->payloadLength;
    const u32 budget = payload > nameLength + 15 ? payload - nameLength - 15 : 0;
    // A chain that does not fit is passed on untouched.
    if (qelOSCARLoadTlvsCounted(context, command, counted + 4, budget, count) != kQELError_NoErr)
        return kQELError_NoErr;
    for (const QELProxyOSCARTlv* tlv = command->tlvs; tlv != nullptr; tlv = tlv->next) {
        if (tlv->length != 4)
            continue;
        const u32 value = QELEndianToUInt32(0, tlv->value);
        if (tlv->type == 0x03 && value != oscar->signOnTime) {
            oscar->signOnTime = value;
            char text[64];
            sTimeText(value, text);
            qelProxyIMLog(context, 8, 16, text);
        } else if (tlv->type == 0x0F) {
            oscar->selfInformationValue = value;
        } else if (tlv->type == 0x0A && oscar->externalAddress == 0) {
            oscar->externalAddress = value;
            char dotted[16] = {};
            QELFormatIPv4Address(value, dotted, sizeof dotted);
            qelProxyIMLog(context, 8, 17, dotted);
        }
    }
    return kQELError_NoErr;
}

QELError sParseStatusChange(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (command->flap == nullptr)
        return kQELError_NoErr;
    const u32 payload = command->flap->payloadLength;
    if (qelOSCARLoadTlvs(context, command, qelOSCARSnacDataOffset(command),
                         payload >= 10 ? payload - 10 : 0) != kQELError_NoErr)
        return kQELError_NoErr;
    const QELProxyOSCARTlv* status = qelOSCARFindTlv(command->tlvs, 6);
    if (status == nullptr || status->length < 4)
        return kQELError_NoErr;
    const u16 word = QELEndianToUInt16(0, status->value + 2);
    if ((word & 0x0100) && !oscar->suspendedWhileInvisible) {
        qelOSCARSwitchPresence(context, false);
        QELError result = kQELError_NoErr;
        if (oscar->im.buddyList != nullptr)
            result = qelClearBuddyList(oscar->im.buddyList);
        qelProxyIMLog(context, 2, 18);
        oscar->suspendedWhileInvisible = 1;
        return result;
    }
    if (word == 0 && oscar->suspendedWhileInvisible) {
        const QELError result = qelOSCARSwitchPresence(context, true);
        qelProxyIMLog(context, 2, 19);
        oscar->suspendedWhileInvisible = 0;
        return result;
    }
    return kQELError_NoErr;
}
