// The token model of a cached BODYSTRUCTURE text: values and parenthesised
// lists, parsed by a strict grammar (single blanks, no empty lists, quoted
// strings with only \" and \\ escapes, no literals) so that writing an
// accepted text back gives the same bytes. Values point into the parsed text,
// which must outlive the tree; only values set later own their bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "QELproxy.h"

namespace QELProxy {

// Every malformed text gives this code.
constexpr QELError kBSMalformed = -11444;

class BSToken {
public:
    enum TokenType : u32 { kValue = 1, kList = 2 };

    explicit BSToken(TokenType type) noexcept : type(type) {}
    BSToken(const BSToken&) = delete;
    BSToken& operator=(const BSToken&) = delete;
    virtual ~BSToken() = default;

    // Appends this token's text to a growing buffer (see WriteBytes).
    virtual void Serialize(unsigned char** buffer, size_t* length, size_t* capacity) const = 0;

    // One token, or one chain of adjacent lists, at *position; *position ends
    // past it. A token nested deeper than `depthLimit` is refused, so the
    // recursion is bounded by the caller.
    static std::shared_ptr<BSToken> Deserialize(const unsigned char* text, size_t length,
                                                size_t* position, size_t depthLimit);

    // Appends n bytes to a malloc'd buffer, growing it to n + 2 * capacity +
    // 512 bytes when they do not fit (-11999 without memory).
    static void WriteBytes(const unsigned char* data, size_t n, unsigned char** buffer,
                           size_t* length, size_t* capacity);

    const TokenType type;
};

class BSValue final : public BSToken {
public:
    BSValue(const unsigned char* bytes, size_t length, bool owns) noexcept;
    ~BSValue() override;

    // Frees the old bytes when owned, then takes the new ones.
    void SetValue(unsigned char* bytes, size_t length, bool owns) noexcept;
    bool IsNIL() const noexcept;
    bool IsQuoted() const noexcept;
    std::string GetValue() const;
    // Without the enclosing quotes; escapes stay as written.
    std::string DequoteValue() const;

    void Serialize(unsigned char** buffer, size_t* length, size_t* capacity) const override;

    const unsigned char* Bytes() const noexcept { return bytes_; }
    size_t Length() const noexcept { return length_; }

private:
    const unsigned char* bytes_;
    size_t length_;
    bool owns_;
};

class BSList final : public BSToken {
public:
    BSList() noexcept : BSToken(kList) {}
    // Releases the chain of following lists one by one, so that a long run of
    // sibling parts never recurses.
    ~BSList() override;

    // This list and every list chained after it, without blanks between.
    void Serialize(unsigned char** buffer, size_t* length, size_t* capacity) const override;

    std::vector<std::shared_ptr<BSToken>> children;
    // The list written right after this one (the next part of a multipart).
    std::shared_ptr<BSList> next;
};

} // namespace QELProxy
