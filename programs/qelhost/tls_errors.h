// OpenSSL's error queue as log text, and owners of OpenSSL's objects.
#pragma once

#include <memory>
#include <string>

#include <openssl/ssl.h>

namespace qelhost {

struct SslCtxFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// Empties this thread's error queue: each entry's text, oldest first,
// joined by "; "; `fallback` when the queue was empty.
std::string TakeOpenSSLErrors(const std::string& fallback = "no reason given by OpenSSL");

} // namespace qelhost
