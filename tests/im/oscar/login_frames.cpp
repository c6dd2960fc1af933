#include "im/oscar/login_frames.h"

#include <cstring>

#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_handlers.h"

namespace oscartest {

std::string LoginRequest(const std::string& name, const std::string& password, const std::string& extra)
{
    return Flap(2, 7, Snac(0x17, 2, Tlv(1, name) + Tlv(0x25, password) + Tlv(3, "test client 1.0") +
                                         Tlv(0x0E, "us") + Tlv(0x16, U16(0x109)) + extra));
}

std::string LoginReply(const std::string& name, const std::string& address, const std::string& cookie,
                       const std::string& more)
{
    return Flap(2, 3, Snac(0x17, 3, Tlv(1, name) + Tlv(5, address) + Tlv(6, cookie) + more));
}

std::string OldLoginReply(const std::string& tlvs)
{
    return Flap(4, 3, tlvs);
}

std::string SignOn(const std::string& tlvs)
{
    std::string payload = U32(1) + tlvs;
    if (payload.size() < 257)
        payload += Tlv(0x4A, std::string(257 - payload.size(), 'p'));
    return Flap(1, 0, payload);
}

std::string Redirect(u16 family, const std::string& address, const std::string& cookie, u32 requestID,
                     bool withCookie)
{
    const std::string tlvs = Tlv(0x0D, U16(family)) + Tlv(5, address) + (withCookie ? Tlv(6, cookie) : "") +
                             Tlv(0x8E, std::string(20, '\0'));
    return Flap(2, 4, Snac(1, 5, tlvs, 0, requestID));
}

std::string Migration(const std::vector<u16>& families, const std::string& cookie)
{
    std::string data = U16(static_cast<u16>(families.size()));
    for (u16 family : families)
        data += U16(family);
    return Flap(2, 5, Snac(1, 0x12, data + Tlv(5, "bos2.example:5190") + Tlv(6, cookie)));
}

std::string OtherReply(const std::string& name, const std::string& tlvs)
{
    const std::string data = U16(0) + std::string(1, static_cast<char>(name.size())) + name +
                             std::string(1, '\0') + tlvs;
    return Flap(2, 6, Snac(0x5358, 0x62, data));
}

QELProxyOSCARAuthData* InsertLogin(const std::string& name, const std::string& cookie,
                                   const std::string& email, const std::string& second)
{
    QELProxyOSCARAuthData* record = nullptr;
    EXPECT_EQ(qelNewAuthData(&record), 0);
    record->screenName = reinterpret_cast<char*>(qelOSCARGlobalCopy(name.data(), name.size()));
    record->cookie = qelOSCARGlobalCopy(cookie.data(), cookie.size());
    record->cookieLength = static_cast<u32>(cookie.size());
    if (!email.empty())
        record->emailAddress = reinterpret_cast<char*>(qelOSCARGlobalCopy(email.data(), email.size()));
    if (!second.empty()) {
        record->secondCookie = qelOSCARGlobalCopy(second.data(), second.size());
        record->secondCookieLength = static_cast<u32>(second.size());
    }
    EXPECT_EQ(qelOSCARNewLoginList(record, name.c_str()), 0);
    EXPECT_EQ(sInsertAuthData(record), 0);
    return record;
}

std::string Cookie(char seed, size_t size)
{
    std::string cookie(size, '\0');
    for (size_t i = 0; i < size; ++i)
        cookie[i] = static_cast<char>(seed + 7 * i);
    return cookie;
}

} // namespace oscartest
