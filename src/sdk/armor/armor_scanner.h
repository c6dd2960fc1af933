// Splits text at armor blocks: "-----BEGIN PGP MESSAGE-----", "…SIGNED
// MESSAGE-----", "…SIGNATURE-----" and "…PUBLIC KEY BLOCK-----" at the start
// of a line, each running through its matching END line and that line's
// break. A BEGIN line without its END is no block. Everything else is
// plain text (private key blocks, "MESSAGE, PART x/y", quoted armor).
#pragma once

#include <string_view>
#include <vector>

#include "QELtypes.h"

namespace qel::sdk {

enum class ArmorKind { None, Message, SignedMessage, Signature, PublicKey };

struct TextRun {
    size_t offset = 0;
    size_t length = 0;
    ArmorKind kind = ArmorKind::None;  // None: plain text
};

std::vector<TextRun> ScanArmor(std::string_view text);

}  // namespace qel::sdk
