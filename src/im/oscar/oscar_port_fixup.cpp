// The port fix-up: the host answers the client's own port with the port the
// peer is to connect to, and the proposal is rewritten to advertise it.
#include "im/oscar/oscar_port_fixup.h"
#include "im/oscar/oscar_rendezvous.h"

#include <cstring>

#include "core/service/proxy_context.h"
#include "core/text/byte_order.h"

QELError sFixupODC2PortAndIP(QELProxyContext* context, const u8* cookie, QELProxyOSCARTlv* chain,
                             u32* outAddress, u16* outPort)
{
    if (context == nullptr || cookie == nullptr)
        return kQELError_BadParameters;
    QELProxyOSCARTlv* addressTlv = qelOSCARFindTlv(chain, 2);
    QELProxyOSCARTlv* portTlv = qelOSCARFindTlv(chain, 5);
    QELProxyOSCARTlv* checkTlv = qelOSCARFindTlv(chain, 0x17);
    // A value too short for its field is never read past; such a proposal
    // passes unchanged.
    if (portTlv == nullptr || portTlv->length < 2 ||
        (addressTlv != nullptr && addressTlv->length < 4) ||
        (checkTlv != nullptr && checkTlv->length < 2))
        return kQELError_NoErr;
    const u32 address = addressTlv != nullptr ? QELEndianToUInt32(0, addressTlv->value) : 0;
    const u16 clientPort = QELEndianToUInt16(0, portTlv->value);
    u16 answeredPort = 0;
    if (const QELError answer =
            qelOSCARRaiseDirectConnect(context, kQELProxyEvent_IMDirectConnectPort,
                                       kQELProxyDirection_FromClient, cookie, address, clientPort,
                                       &answeredPort))
        return answer;
    // The host answers in network byte order.
    u8 answered[2];
    std::memcpy(answered, &answeredPort, 2);
    const u16 hostPort = QELEndianToUInt16(0, answered);
    QELUInt16ToEndian(hostPort, 0, portTlv->value);
    if (checkTlv != nullptr)
        QELUInt16ToEndian(static_cast<u16>(~hostPort), 0, checkTlv->value);
    if (outAddress != nullptr)
        *outAddress = address;
    if (outPort != nullptr)
        *outPort = clientPort;
    return kQELError_NoErr;
}
