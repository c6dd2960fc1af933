// Addresses of an S/MIME certificate for sender matching.
//
// The crypto layer does not offer the printable e-mail addresses of a
// certificate yet: until it does, a certificate offers no address, so an
// S/MIME signer never matches a sender (the signature is marked as made by
// a key without the sender's address, never the other way round).
#include "mail/key_addresses.h"

QELError QELMailGetCertificateAddressesInt(QELKeyDBObj* certificate,
                                           std::vector<std::string>& addresses)
{
    (void)certificate;
    addresses.clear();
    return 0;
}
