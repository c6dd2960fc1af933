// A job's own rnp FFI holding copies of the keys it needs: recipients'
// public parts and the signer's secret part (still protected). Unlocking a
// key there never changes the databases, and it lets one job use keys of
// several databases. The copies die with the job.
#pragma once

#include <vector>

#include "sdk/keys/key_db.h"

namespace qel::sdk {

class PrivateKeyring {
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    QELError Open() noexcept;
    // Copies a key in (the databases' locks are held by the caller).
    QELError Add(const QELKeyDBObj* key, bool withSecret);
    rnp_ffi_t ffi() const noexcept { return ffi_; }
    // The copy of a key or subkey object.
    RnpKey Handle(const QELKeyDBObj* key) const noexcept;

private:
    rnp_ffi_t ffi_ = nullptr;
};

}  // namespace qel::sdk
