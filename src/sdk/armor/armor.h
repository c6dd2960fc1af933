// OpenPGP ASCII armor (RFC 4880 §6): the layer writes its own armor, so it
// controls line length, line ends and headers ("Charset"), and reads armor
// itself, so it sees the headers that rnp does not report.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QELsdk.h"

namespace qel::sdk {

using ArmorHeaders = std::vector<std::pair<std::string, std::string>>;

constexpr size_t kMaxArmorHeaders = 64;
constexpr size_t kMaxArmorHeaderLine = 1024;

u32 Crc24(std::span<const u8> data) noexcept;

// "-----BEGIN <label>-----", headers, blank line, base64 in 64-character
// lines, "=" CRC line, END line; every line ends with eol.
std::string ArmorEncode(std::string_view label, const ArmorHeaders& headers, std::span<const u8> data,
                        std::string_view eol);
// The same written into a caller's buffer of ArmorEncodedSize bytes (so the
// armor of a large message is written once, into its final place); returns
// the characters written.
size_t ArmorEncodedSize(std::string_view label, const ArmorHeaders& headers, size_t bytes,
                        std::string_view eol);
size_t ArmorEncodeInto(std::string_view label, const ArmorHeaders& headers, std::span<const u8> data,
                       std::string_view eol, std::span<char> out);

struct ArmorBlock {
    std::string label;  // "PGP MESSAGE", ...
    ArmorHeaders headers;
    std::vector<u8> data;
};

// Decodes one armored block (from its BEGIN line through its END line) in
// one pass over the text, into a buffer sized from it.
// Damage (bad base64, wrong CRC, too many or too long headers):
// kQELError_CorruptData.
QELError ArmorDecode(std::string_view text, ArmorBlock& block);

// Lines of a text, each without its line break.
std::vector<std::string_view> SplitLines(std::string_view text);
// The line at `at` without its break; `at` moves past the break.
std::string_view NextLine(std::string_view text, size_t& at) noexcept;

// The text with every line break (CRLF, LF or CR) replaced by eol.
std::string ConvertLineEnds(std::string_view text, std::string_view eol);

// Every line break of the text is already eol (so nothing needs converting).
bool HasOnlyLineEnds(std::string_view text, std::string_view eol);

// The line break of a line-end type (1 LF, 2 CR, 3 CRLF); for 0 the text's
// own first line break, LF when it has none.
std::string_view LineEndFor(u32 type, std::string_view text);

}  // namespace qel::sdk
