// Helpers shared by the files of secured-part detection: names, decoded
// text and the one-armored-block test. Internal to secure/.
#pragma once

#include "QELtypes.h"

#include <string_view>

struct QELMailPart;

namespace qelsecure {

inline constexpr std::string_view kEncryptedBegin = "-----BEGIN PGP MESSAGE-----";
inline constexpr std::string_view kEncryptedEnd = "-----END PGP MESSAGE-----";
inline constexpr std::string_view kSignedBegin = "-----BEGIN PGP SIGNED MESSAGE-----";
inline constexpr std::string_view kSignedEnd = "-----END PGP SIGNATURE-----";

bool IsSpace(char c);
bool CaseEndsWith(std::string_view text, std::string_view suffix);
// The part's file name ("" when none).
std::string_view FileName(const QELMailPart* part);
// type/subtype of the part, ignoring case.
bool IsType(const QELMailPart* part, std::string_view type, std::string_view subtype);
// The multipart's Content-Type "protocol" parameter equals `protocol`.
bool HasProtocol(QELMailPart* part, std::string_view protocol);
// application/pkcs7-mime or application/x-pkcs7-mime.
bool IsSMIMELeafType(const QELMailPart* part);

// The transfer-decoded body (a cache of the part).
QELError DecodedBody(QELMailPart* part, std::string_view& body);
// The decoded text of a text leaf; for text/html only the document's body.
QELError DecodedText(QELMailPart* part, std::string_view& text);

// After leading white space the text is one block from `begin` to the
// first `end` after it, followed only by white space (ignoring case).
bool IsOneArmoredBlock(std::string_view text, std::string_view begin, std::string_view end);

// The armored-text test: a "*.asc" file name, one encrypted block, or with
// `acceptSigned` one clear-signed block.
QELError TextPartIsEncoded(QELMailPart* part, u8 acceptSigned, bool& secured);

} // namespace qelsecure
