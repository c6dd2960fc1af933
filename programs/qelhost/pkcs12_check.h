// Whether a PKCS#12 file opens with the passphrase qelhost has, so that a
// wrong passphrase is reported as such and not as a file without keys.
#pragma once

#include <span>

#include "QELtypes.h"

namespace qelhost {

enum class PKCS12Verdict { NotPKCS12, Opens, NeedsPassphrase, WrongPassphrase };

// `passphrase` is null when no passphrase file is configured.
PKCS12Verdict CheckPKCS12(std::span<const u8> bytes, const std::span<const u8>* passphrase);

} // namespace qelhost
