// The texts of OpenSSL's error queue.
#include "qelhost/tls_errors.h"

#include <openssl/err.h>

namespace qelhost {

std::string TakeOpenSSLErrors(const std::string& fallback)
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        text += (text.empty() ? "" : "; ") + std::string(line);
    }
    return text.empty() ? fallback : text;
}

} // namespace qelhost
