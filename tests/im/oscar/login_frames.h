// OSCAR login frames as clients and servers send them, and login records
// made through the internal API, for the tests of the command loop.
#pragma once

#include <string>

#include "im/oscar/oscar_fixture.h"
#include "im/oscar/oscar_records.h"

namespace oscartest {

// The client's login request (0x0017/0x0002) with a password in TLV 0x25.
std::string LoginRequest(const std::string& name, const std::string& password,
                         const std::string& extra = "");
// The server's login reply (0x0017/0x0003); `more` TLVs follow.
std::string LoginReply(const std::string& name, const std::string& address,
                       const std::string& cookie, const std::string& more = "");
// The older login reply on channel 4: the TLVs are the whole payload.
std::string OldLoginReply(const std::string& tlvs);
// The sign-on (channel 1): version, then the TLVs, padded to a payload of
// at least 257 bytes with TLV 0x4A.
std::string SignOn(const std::string& tlvs);
// A redirect (0x0001/0x0005) to a service family.
std::string Redirect(u16 family, const std::string& address, const std::string& cookie,
                     u32 requestID = 0, bool withCookie = true);
// A migration (0x0001/0x0012) of the families with a new cookie.
std::string Migration(const std::vector<u16>& families, const std::string& cookie);
// The other kind of authorization reply (0x5358/0x0062).
std::string OtherReply(const std::string& name, const std::string& tlvs);

// A login record in the chain: name, cookie, e-mail, optional second cookie,
// and a list holding the name as its first buddy.
QELProxyOSCARAuthData* InsertLogin(const std::string& name, const std::string& cookie,
                                   const std::string& email = "", const std::string& second = "");

// A cookie of `size` bytes that differs per seed.
std::string Cookie(char seed, size_t size = 256);

} // namespace oscartest
