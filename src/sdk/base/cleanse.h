// Wiping of secret and freed bytes, in one place so that tests can watch it.
#pragma once

#include <cstddef>

namespace qel::sdk {

// OPENSSL_cleanse, which the compiler cannot drop as a dead store.
void Cleanse(void* data, size_t length) noexcept;

}  // namespace qel::sdk
