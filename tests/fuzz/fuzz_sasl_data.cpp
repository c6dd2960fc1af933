// libFuzzer target: the captured-login decoders and the SASL capability
// parser. The input is taken twice: as the Base64 text a client sent, and
// as the decoded response itself (encoded here first), so the decoders see
// both bad Base64 and every shape of response. The first byte splits the
// input into the LOGIN user and password lines. Invariants: a success
// fills every field of the mechanism with a secure, NUL-terminated copy of
// the right bytes; a failure leaves them empty; freeing empties them.
#include "QELproxy.h"
#include "QELsdk.h"
#include "mail/codec/base64.h"
#include "mailproxy/common/mail_patterns.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

using qelfuzz::Check;

void sCheckField(const u8* field, u32 length)
{
    if (field == nullptr) {
        Check(length == 0);
        return;
    }
    Check(QELIsSecureData(field) == 1);
    Check(field[length] == 0);
}

bool sSame(const u8* field, u32 length, const std::string& bytes, size_t from, size_t to)
{
    return length == to - from && std::memcmp(field, bytes.data() + from, length) == 0;
}

// Runs every Set function over `text`; `decoded` is what the text decodes to
// when the caller knows it.
void sSetAll(const std::string& text, const std::string* decoded, size_t split)
{
    const auto* bytes = reinterpret_cast<const u8*>(text.data());
    const u32 length = static_cast<u32>(text.size());
    QELProxyIMAP4AuthenticationData data{};

    QELError err = QELProxyMailSetAuthPlainAuthenticationData(&data, bytes, length);
    sCheckField(data.plain.authorizeID, data.plain.authorizeIDLength);
    sCheckField(data.plain.authenticateID, data.plain.authenticateIDLength);
    sCheckField(data.plain.password, data.plain.passwordLength);
    Check((err == 0) == (data.plain.password != nullptr));
    if (err == 0 && decoded != nullptr) {
        const size_t first = decoded->find('\0');
        const size_t second = decoded->find('\0', first + 1);
        Check(second != std::string::npos);
        Check(sSame(data.plain.authorizeID, data.plain.authorizeIDLength, *decoded, 0, first));
        Check(sSame(data.plain.password, data.plain.passwordLength, *decoded, second + 1,
                    decoded->size()));
    }
    QELProxyMailFreeAuthenticationData(kQELProxyAuthMechanism_PLAIN, &data);
    Check(data.plain.authorizeID == nullptr && data.plain.password == nullptr);

    err = QELProxyMailSetAuthCramMD5AuthenticationData(&data, bytes, length);
    sCheckField(data.cramMD5.username, data.cramMD5.usernameLength);
    sCheckField(data.cramMD5.digest, data.cramMD5.digestLength);
    if (err == 0 && decoded != nullptr) {
        const size_t blank = decoded->find(' ');
        Check(sSame(data.cramMD5.username, data.cramMD5.usernameLength, *decoded, 0,
                    blank == std::string::npos ? decoded->size() : blank));
    }
    QELProxyMailFreeAuthenticationData(kQELProxyAuthMechanism_CRAMMD5, &data);

    err = QELProxyMailSetAuthNTLMAuthenticationData(&data, bytes, length);
    sCheckField(data.ntlm.username, data.ntlm.usernameLength);
    Check((err == 0) == (data.ntlm.username != nullptr));
    if (err == 0 && decoded != nullptr) {
        const auto* message = reinterpret_cast<const u8*>(decoded->data());
        const size_t offset = message[40] | (size_t{message[41]} << 8);
        Check(sSame(data.ntlm.username, data.ntlm.usernameLength, *decoded, offset,
                    offset + (message[36] | (size_t{message[37]} << 8))));
    }
    QELProxyMailFreeAuthenticationData(kQELProxyAuthMechanism_MSN, &data);
    Check(data.ntlm.username == nullptr);

    split = split % (text.size() + 1);
    err = QELProxyMailSetAuthLoginAuthenticationData(&data, bytes, static_cast<u32>(split),
                                                     bytes + split,
                                                     static_cast<u32>(text.size() - split));
    sCheckField(data.login.username, data.login.usernameLength);
    sCheckField(data.login.password, data.login.passwordLength);
    Check((err == 0) == (data.login.username != nullptr && data.login.password != nullptr));
    QELProxyMailFreeAuthenticationData(kQELProxyAuthMechanism_LOGIN, &data);
    Check(data.login.username == nullptr && data.login.password == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzz programs link the archive as it is, so the mail layer's start
    // is not registered: its patterns (the SASL parser's) are compiled here.
    static const bool ready = QELProxyLibInit() == 0 && QELProxyMailCompilePatterns() == 0;
    Check(ready);
    if (size < 1)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    sSetAll(input, nullptr, data[0]);

    char* text = nullptr;
    u32 textLength = 0;
    Check(QELMailBase64Encode(reinterpret_cast<const u8*>(input.data()),
                              static_cast<u32>(input.size()), 0, &text, &textLength) == 0);
    sSetAll(std::string(text, textLength), &input, data[0]);
    std::free(text);

    u8 flags[5] = {2, 2, 2, 2, 2};
    Check(QELProxyMailParseSASLData(nullptr, reinterpret_cast<const u8*>(input.data()),
                                    static_cast<u32>(input.size()), &flags[0], &flags[1],
                                    &flags[2], &flags[3], &flags[4]) == 0);
    for (u8 flag : flags)
        Check(flag == 1 || flag == 2);
    return 0;
}
