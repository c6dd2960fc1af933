// A TNEF writer for the tests: attributes with their checksums, MAPI
// property blocks with 4-byte fill (named and multi-valued properties
// among them), and compressed RTF values (LZFu with its CRC, and MELA).
#pragma once

#include "QELtypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace qeltest {

// The 32-bit little-endian and 16-bit little-endian forms of a value.
std::string U32(u32 value);
std::string U16(u16 value);

// The CRC of compressed RTF data: the CRC-32 table, starting value 0, no
// final inversion.
u32 CompressedRTFCRC(std::string_view data);

// What the LZFu compressor wrote, for tests that want to see it exercised.
struct LZFuStats {
    size_t literals = 0;
    size_t references = 0;
    size_t dictionaryReferences = 0;  // references that start in the initial dictionary
};

// A whole PR_RTF_COMPRESSED value for `rtf`: header (sizes, magic, CRC) and
// LZFu data with literals, references and the end marker.
std::string CompressRTF(std::string_view rtf, LZFuStats* stats = nullptr);
// The same with the data stored (MELA, CRC 0).
std::string StoreRTF(std::string_view rtf);
// A value with the given header fields over `data` as it is.
std::string RTFValue(u32 compressedSize, u32 rawSize, u32 magic, std::string_view data);

// A MAPI property block: the count, then each property's tag, name data for
// named ids and value, each value filled to 4 bytes.
class MAPIBlock {
public:
    // A fixed-size value as given (filled to 4 bytes).
    MAPIBlock& Fixed(u32 tag, std::string_view value);
    // A counted value (string, binary, object, multi-valued variable): the
    // count, then each value's length, bytes and fill.
    MAPIBlock& Counted(u32 tag, const std::vector<std::string>& values);
    MAPIBlock& String(u32 tag, std::string_view value) { return Counted(tag, {std::string(value)}); }
    // A multi-valued fixed type: the count and the values, each filled.
    MAPIBlock& MultiFixed(u32 tag, const std::vector<std::string>& values);
    // Named properties (tag id 0x8000 or above): GUID and numeric id, or
    // GUID and a UTF-16LE name, then the value as the plain forms write it.
    MAPIBlock& NamedId(u32 tag, u32 id, std::string_view value);
    MAPIBlock& NamedString(u32 tag, std::u16string_view name, std::string_view value);
    // Bytes as they are (for damaged blocks); counts as one property.
    MAPIBlock& Raw(std::string_view bytes);

    std::string Bytes() const;

private:
    void AppendValue(u32 tag, std::string_view value);
    std::string fProperties;
    u32 fCount = 0;
};

// A TNEF stream: signature, key, then attributes.
class TNEFWriter {
public:
    TNEFWriter();
    // One attribute with the sum of its data bytes as checksum.
    TNEFWriter& Attribute(u8 level, u32 id, std::string_view data);
    // The message-level head a client writes: version, code page, class.
    TNEFWriter& MessageHead();
    TNEFWriter& MessageProperties(const MAPIBlock& block);
    // An attachment: rendering data, the title (with a NUL when not empty,
    // none at all when `title` is null), the data attribute (none when
    // `data` is null), and the property block when given.
    TNEFWriter& Attachment(const char* title, const std::string* data, const MAPIBlock* properties = nullptr);
    TNEFWriter& Bytes(std::string_view raw);

    const std::string& Stream() const { return fStream; }

private:
    std::string fStream;
};

inline constexpr u32 kAttachRenderData = 0x00069002;
inline constexpr u32 kAttachTitle = 0x00018010;
inline constexpr u32 kAttachData = 0x0006800F;
inline constexpr u32 kMessageProperties = 0x00069003;
inline constexpr u32 kAttachProperties = 0x00069005;

inline constexpr u32 kTagLongFileName = 0x3707001E;
inline constexpr u32 kTagDisplayName = 0x3001001E;
inline constexpr u32 kTagRTFCompressed = 0x10090102;

} // namespace qeltest
