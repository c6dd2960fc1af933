// The login frames on the secret list: their credentials (passwords, hashes
// and cookies) never reach the debug journal or the log; lengths are shown.
#include "core/text/byte_order.h"
#include "im/oscar/oscar_secrets.h"

namespace {

// The TLVs the login handlers read of a login request; every other value
// (a password or its hash, whatever TLV carries it) is withheld.
const u16 kLoginRequestShown[] = {1, 3, 0x0E, 0x0F, 0x14, 0x16, 0x17, 0x18, 0x19, 0x1A};
const u16 kCookie[] = {6};

// The other authorization reply: u16, u8 name length, the name, one byte.
bool sAfterName(const u8* data, u32 available, u32* offset)
{
    if (available < 3)
        return false;
    *offset = 3u + data[2] + 1u;
    return true;
}

// A migration: u16 family count and the families.
bool sAfterFamilies(const u8* data, u32 available, u32* offset)
{
    if (available < 2)
        return false;
    *offset = 2u + 2u * QELEndianToUInt16(0, data);
    return true;
}

const QELProxyOSCARSecretFrame kFrames[] = {
    // The sign-on: every value after the u32 version (the cookie, and any
    // password a client puts there).
    {kQELProxyDirection_FromClient, 1, 0, 0, 4, nullptr, kOSCARSecret_AllValues, nullptr, 0},
    {kQELProxyDirection_FromClient, 2, 0x0017, 0x0002, 0, nullptr, kOSCARSecret_AllBut,
     kLoginRequestShown, sizeof kLoginRequestShown / sizeof kLoginRequestShown[0]},
    {kQELProxyDirection_FromServer, 2, 0x0017, 0x0003, 0, nullptr, kOSCARSecret_Only, kCookie, 1},
    {kQELProxyDirection_FromServer, 4, 0, 0, 0, nullptr, kOSCARSecret_Only, kCookie, 1},
    {kQELProxyDirection_FromServer, 2, 0x5358, 0x0062, 0, sAfterName, kOSCARSecret_Only, kCookie, 1},
    {kQELProxyDirection_FromServer, 2, 0x0001, 0x0005, 0, nullptr, kOSCARSecret_Only, kCookie, 1},
    {kQELProxyDirection_FromServer, 2, 0x0001, 0x0012, 0, sAfterFamilies, kOSCARSecret_Only, kCookie, 1},
};

struct Registrar {
    Registrar()
    {
        for (const QELProxyOSCARSecretFrame& frame : kFrames)
            qelOSCARRegisterSecretFrame(&frame);
    }
};
const Registrar sRegistrar;

} // namespace
