#include "sdk/openpgp/private_keyring.h"

#include "sdk/base/cleanse.h"

namespace qel::sdk {

PrivateKeyring::~PrivateKeyring()
{
    if (ffi_ != nullptr)
        rnp_ffi_destroy(ffi_);
}

QELError PrivateKeyring::Open() noexcept
{
    ffi_ = NewQuietFFI();
    return ffi_ ? kQELError_NoErr : kQELError_OutOfMemory;
}

QELError PrivateKeyring::Add(const QELKeyDBObj* key, bool withSecret)
{
    std::vector<u8> data;
    if (const QELError error = ExportKeyMaterial(key, withSecret, data))
        return error;
    RnpInput input = InputFromBytes(data);
    if (!input)
        return kQELError_OutOfMemory;
    u32 flags = RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_PERMISSIVE;
    if (withSecret)
        flags |= RNP_LOAD_SAVE_SECRET_KEYS;
    const rnp_result_t result = rnp_import_keys(ffi_, input.get(), flags, nullptr);
    input.reset();
    Cleanse(data.data(), data.size());
    return result == RNP_SUCCESS ? kQELError_NoErr : kQELError_InternalError;
}

RnpKey PrivateKeyring::Handle(const QELKeyDBObj* key) const noexcept
{
    return LocateKey(ffi_, "fingerprint", key->fingerprintHex);
}

}  // namespace qel::sdk
