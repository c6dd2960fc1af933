// Weak stand-ins for the removal by cookie and the port fix-up, which the
// peer-connection layer defines; its definitions replace these at link time.
#include <cstring>
#include "core/text/byte_order.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_rendezvous.h"

__attribute__((weak)) QELError sRemoveODC2DataByCookie(QELProxyContext* context, const u8* cookie)
{
    (void)context;
    if (qelOSCARLockChain(&s_mutexODC2Data) != 0)
        return kQELError_LockFailed;
    QELProxyODC2Data* r = odc2DataChain;
    while (r != nullptr && std::memcmp(r->cookie, cookie, 8) != 0)
        r = r->next;
    if (r != nullptr)
        qelOSCARUnlink(odc2DataChain, r);
    qelOSCARUnlockChain(&s_mutexODC2Data);
    qelFreeODC2Data(r);
    return 0;
}

__attribute__((weak)) QELError sFixupODC2PortAndIP(QELProxyContext* context, const u8* cookie, QELProxyOSCARTlv* chain,
                             u32* address, u16* port)
{
    QELProxyOSCARTlv* t2 = qelOSCARFindTlv(chain, 2);
    QELProxyOSCARTlv* t5 = qelOSCARFindTlv(chain, 5);
    QELProxyOSCARTlv* t17 = qelOSCARFindTlv(chain, 0x17);
    const u32 a = t2 ? QELEndianToUInt32(0, t2->value) : 0;
    if (t5 == nullptr)
        return 0;
    const u16 own = QELEndianToUInt16(0, t5->value);
    u16 answered = 0;
    const QELError err = qelOSCARRaiseDirectConnect(context, kQELProxyEvent_IMDirectConnectPort,
                                                    kQELProxyDirection_FromClient, cookie, a, own, &answered);
    if (err != 0)
        return err;
    if (address) *address = a;
    if (port) *port = own;
    const u16 p = QELEndianToUInt16(0, reinterpret_cast<const u8*>(&answered));
    QELUInt16ToEndian(p, 0, t5->value);
    if (t17) QELUInt16ToEndian(static_cast<u16>(~p), 0, t17->value);
    return 0;
}
