// The PKCS#12 integrity check (its MAC) with no password, the empty one and
// the configured passphrase, the same passwords the crypto layer tries.
#include "qelhost/pkcs12_check.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <memory>

namespace qelhost {
namespace {

bool sMacOpens(PKCS12* bundle, const char* password, int length)
{
    return PKCS12_verify_mac(bundle, password, length) == 1;
}

} // namespace

PKCS12Verdict CheckPKCS12(std::span<const u8> bytes, const std::span<const u8>* passphrase)
{
    const unsigned char* at = bytes.data();
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> bundle(
        d2i_PKCS12(nullptr, &at, static_cast<long>(bytes.size())), &PKCS12_free);
    PKCS12Verdict verdict = PKCS12Verdict::NotPKCS12;
    if (bundle) {
        if (!PKCS12_mac_present(bundle.get()) || sMacOpens(bundle.get(), nullptr, 0) ||
            sMacOpens(bundle.get(), "", 0))
            verdict = PKCS12Verdict::Opens;
        else if (passphrase == nullptr)
            verdict = PKCS12Verdict::NeedsPassphrase;
        else if (sMacOpens(bundle.get(), reinterpret_cast<const char*>(passphrase->data()),
                           static_cast<int>(passphrase->size())))
            verdict = PKCS12Verdict::Opens;
        else
            verdict = PKCS12Verdict::WrongPassphrase;
    }
    ERR_clear_error();
    return verdict;
}

} // namespace qelhost
