// The client's instant messages on the secret list: the text a user writes
// (TLV 2 of an ICBM 0x0006) never reaches the debug journal or the log;
// its length is shown. Deliveries to the client are logged by length only.
#include "im/oscar/oscar_secrets.h"

namespace {

const u16 kMessageText[] = {2};

// Cookie, channel, u8 name length and the name.
bool sAfterPeerName(const u8* data, u32 available, u32* offset)
{
    if (available < 11)
        return false;
    *offset = 11u + data[10];
    return true;
}

const QELProxyOSCARSecretFrame kClientMessage{
    kQELProxyDirection_FromClient, 2, 0x0004, 0x0006, 0, sAfterPeerName, kOSCARSecret_Only,
    kMessageText, 1};

struct Registrar {
    Registrar() { qelOSCARRegisterSecretFrame(&kClientMessage); }
};
const Registrar sRegistrar;

} // namespace
