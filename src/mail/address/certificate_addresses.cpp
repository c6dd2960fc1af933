// Addresses of an S/MIME certificate for sender matching: its printable
// e-mail addresses as the crypto layer reads them from the subject and the
// subjectAltName.
#include "mail/address/key_addresses.h"

#include <cstring>
#include <memory>

namespace {

struct DataDeleter {
    void operator()(char* data) const { QELFreeData(data); }
};

} // namespace

QELError QELMailGetCertificateAddressesInt(QELKeyDBObj* certificate,
                                           std::vector<std::string>& addresses)
{
    addresses.clear();
    char* block = nullptr;
    u32 count = 0;
    const QELError error = QELX509GetEmailsPrintable(certificate, &block, &count);
    std::unique_ptr<char, DataDeleter> owned(block);
    if (error == kQELError_MatchNotFound)
        return 0;
    if (error)
        return error;
    // NUL-terminated addresses one after another.
    const char* at = block;
    for (u32 i = 0; at && i < count; ++i) {
        const size_t length = std::strlen(at);
        if (length)
            addresses.emplace_back(at, length);
        at += length + 1;
    }
    return 0;
}
