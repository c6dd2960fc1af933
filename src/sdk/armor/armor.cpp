#include "sdk/armor/armor.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qel::sdk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 64;

// Character classes of the decoder: 0..63 for the alphabet.
constexpr u8 kSkip = 0xFD;     // blanks inside a line
constexpr u8 kBreak = 0xFE;    // CR, LF: the line ends
constexpr u8 kInvalid = 0xFF;  // everything else, '=' included
constexpr u8 kPadding = 0xFC;

constexpr std::array<u8, 256> MakeValues()
{
    std::array<u8, 256> table{};
    for (auto& v : table)
        v = kInvalid;
    for (u8 i = 0; i < 64; ++i)
        table[static_cast<u8>(kAlphabet[i])] = i;
    table[' '] = table['\t'] = kSkip;
    table['\r'] = table['\n'] = kBreak;
    table['='] = kPadding;
    return table;
}
constexpr auto kValues = MakeValues();

// Four characters looked up at once, each value already at its place in
// the 24-bit group; a character outside the alphabet sets kNotFast.
constexpr u32 kNotFast = 0x01000000;
constexpr std::array<u32, 256> MakeShifted(unsigned shift)
{
    std::array<u32, 256> table{};
    for (size_t c = 0; c < 256; ++c)
        table[c] = kValues[c] < 64 ? u32{kValues[c]} << shift : kNotFast;
    return table;
}
constexpr auto kShift18 = MakeShifted(18);
constexpr auto kShift12 = MakeShifted(12);
constexpr auto kShift6 = MakeShifted(6);
constexpr auto kShift0 = MakeShifted(0);

// Two alphabet characters for every 12-bit value.
constexpr std::array<std::array<char, 2>, 4096> MakePairs()
{
    std::array<std::array<char, 2>, 4096> table{};
    for (size_t v = 0; v < table.size(); ++v)
        table[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return table;
}
constexpr auto kPairs = MakePairs();

// CRC-24 (RFC 4880 §6.1) kept in the top 24 bits of a 32-bit register, so
// that eight bytes go through eight table look-ups at once.
constexpr u32 kCrcPoly = 0x864CFBu << 8;
constexpr std::array<std::array<u32, 256>, 8> MakeCrcTables()
{
    std::array<std::array<u32, 256>, 8> t{};
    for (u32 b = 0; b < 256; ++b) {
        u32 crc = b << 24;
        for (int i = 0; i < 8; ++i)
            crc = crc & 0x80000000u ? (crc << 1) ^ kCrcPoly : crc << 1;
        t[0][b] = crc;
    }
    for (size_t k = 1; k < 8; ++k)
        for (u32 b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
    return t;
}
constexpr auto kCrc = MakeCrcTables();

u32 LoadBigEndian(const u8* p)
{
    return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | p[3];
}

// Strict base64 over the body lines: blanks skipped, padding only at the
// very end. Writes into a buffer the caller sized from the text (at most
// three bytes for every four characters).
class Base64Reader {
public:
    explicit Base64Reader(u8* out) noexcept : out_(out) {}

    // Decodes from p up to the line's break (or end); returns where it
    // stopped, or null on a character that is no base64.
    const char* Line(const char* p, const char* end) noexcept
    {
        while (p < end) {
            if (bits_ == 0 && padding_ == 0)
                p = FastGroups(p, end);
            if (p == end)
                break;
            const u8 v = kValues[static_cast<u8>(*p)];
            if (v == kBreak)
                return p;
            ++p;
            if (v == kSkip)
                continue;
            if (v == kPadding) {
                ++padding_;
                continue;
            }
            if (v == kInvalid || padding_ > 0)
                return nullptr;
            accumulator_ = accumulator_ << 6 | v;
            bits_ += 6;
            if (bits_ >= 8) {
                bits_ -= 8;
                out_[written_++] = static_cast<u8>(accumulator_ >> bits_);
            }
        }
        return p;
    }

    bool Complete() const noexcept { return padding_ <= 2 && bits_ < 6; }
    size_t Written() const noexcept { return written_; }

private:
    const char* FastGroups(const char* p, const char* end) noexcept
    {
        while (end - p >= 4) {
            const auto* c = reinterpret_cast<const u8*>(p);
            const u32 v = kShift18[c[0]] | kShift12[c[1]] | kShift6[c[2]] | kShift0[c[3]];
            if (v & kNotFast)
                break;
            out_[written_] = static_cast<u8>(v >> 16);
            out_[written_ + 1] = static_cast<u8>(v >> 8);
            out_[written_ + 2] = static_cast<u8>(v);
            written_ += 3;
            p += 4;
        }
        return p;
    }

    u8* out_;
    size_t written_ = 0;
    u32 accumulator_ = 0;
    int bits_ = 0;
    size_t padding_ = 0;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view TrimBoth(std::string_view s)
{
    s = TrimRight(s);
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

// Reads lines of a text one at a time, without copying.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) noexcept : at_(text.data()), end_(at_ + text.size()) {}

    bool Done() const noexcept { return at_ == end_; }
    const char* At() const noexcept { return at_; }
    const char* End() const noexcept { return end_; }

    // The next line without its break.
    std::string_view Next() noexcept
    {
        const char* start = at_;
        const char* p = start;
        while (p < end_ && *p != '\r' && *p != '\n')
            ++p;
        SkipBreakAt(p);
        return {start, static_cast<size_t>(p - start)};
    }

    // Moves past the line break at p (or to the end).
    void SkipBreakAt(const char* p) noexcept
    {
        at_ = p;
        if (at_ < end_ && *at_ == '\r')
            ++at_;
        else if (at_ < end_ && *at_ == '\n') {
            ++at_;
            return;
        }
        if (at_ < end_ && *at_ == '\n' && at_[-1] == '\r')
            ++at_;
    }

private:
    const char* at_;
    const char* end_;
};

// The BEGIN line's label, or nothing.
std::optional<std::string_view> BeginLabel(std::string_view first)
{
    constexpr std::string_view kBegin = "-----BEGIN ";
    if (first.substr(0, kBegin.size()) != kBegin)
        return std::nullopt;
    first = TrimRight(first);
    if (first.size() < kBegin.size() + 5 || first.substr(first.size() - 5) != "-----")
        return std::nullopt;
    return first.substr(kBegin.size(), first.size() - kBegin.size() - 5);
}

// Headers up to the first blank line; false on damage or without one.
bool ReadHeaders(LineCursor& lines, ArmorHeaders& headers)
{
    while (!lines.Done()) {
        const std::string_view line = lines.Next();
        if (TrimBoth(line).empty())
            return true;
        const size_t colon = line.find(':');
        if (line.size() > kMaxArmorHeaderLine || colon == std::string_view::npos ||
            headers.size() >= kMaxArmorHeaders)
            return false;
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(TrimBoth(line.substr(colon + 1))));
    }
    return false;
}

struct Body {
    std::optional<std::string_view> crc;  // the four characters after '='
    bool ended = false;
};

// The lines between the blank line and the END line, decoded as they are
// read: a line starting with '-' or '=' is looked at whole first.
bool ReadBody(LineCursor& lines, std::string_view end, Base64Reader& reader, Body& body)
{
    while (!lines.Done()) {
        const char* p = lines.At();
        while (p < lines.End() && IsBlank(*p))
            ++p;
        const char first = p < lines.End() ? *p : '\n';
        if (body.crc || first == '-' || first == '=') {
            const std::string_view line = TrimBoth(lines.Next());
            if (line == end) {
                body.ended = true;
                return true;
            }
            if (body.crc)
                return false;  // data after the checksum
            if (line.size() == 5 && line[0] == '=') {
                body.crc = line.substr(1);
                continue;
            }
            if (reader.Line(line.data(), line.data() + line.size()) == nullptr)
                return false;
            continue;
        }
        const char* stop = reader.Line(p, lines.End());
        if (stop == nullptr)
            return false;
        lines.SkipBreakAt(stop);
    }
    return true;
}

bool CrcMatches(std::string_view text, std::span<const u8> data)
{
    u8 bytes[3];
    Base64Reader reader(bytes);
    if (reader.Line(text.data(), text.data() + text.size()) != text.data() + text.size() || !reader.Complete() ||
        reader.Written() != 3)
        return false;
    return (u32{bytes[0]} << 16 | u32{bytes[1]} << 8 | bytes[2]) == Crc24(data);
}

// Writes the base64 of data in lines of 64 characters, each followed by
// eol; returns the characters written.
size_t WriteBase64Lines(std::span<const u8> data, std::string_view eol, char* out)
{
    char* start = out;
    const u8* in = data.data();
    size_t groups = data.size() / 3;
    size_t inLine = 0;
    for (; groups > 0; --groups, in += 3) {
        const u32 v = u32{in[0]} << 16 | u32{in[1]} << 8 | in[2];
        std::memcpy(out, kPairs[v >> 12].data(), 2);
        std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
        out += 4;
        inLine += 4;
        if (inLine == kLineChars) {
            std::memcpy(out, eol.data(), eol.size());
            out += eol.size();
            inLine = 0;
        }
    }
    const size_t rest = data.size() % 3;
    if (rest != 0) {
        const u32 v = u32{in[0]} << 16 | (rest == 2 ? u32{in[1]} << 8 : 0);
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
        inLine += 4;
    }
    if (inLine != 0) {
        std::memcpy(out, eol.data(), eol.size());
        out += eol.size();
    }
    return static_cast<size_t>(out - start);
}

size_t Base64LinesSize(size_t bytes, std::string_view eol)
{
    const size_t chars = (bytes + 2) / 3 * 4;
    return chars + (chars + kLineChars - 1) / kLineChars * eol.size();
}

}  // namespace

u32 Crc24(std::span<const u8> data) noexcept
{
    u32 crc = 0xB704CEu << 8;
    const u8* p = data.data();
    size_t n = data.size();
    for (; n >= 8; n -= 8, p += 8) {
        const u32 a = crc ^ LoadBigEndian(p);
        const u32 b = LoadBigEndian(p + 4);
        crc = kCrc[7][a >> 24] ^ kCrc[6][(a >> 16) & 0xFF] ^ kCrc[5][(a >> 8) & 0xFF] ^ kCrc[4][a & 0xFF] ^
              kCrc[3][b >> 24] ^ kCrc[2][(b >> 16) & 0xFF] ^ kCrc[1][(b >> 8) & 0xFF] ^ kCrc[0][b & 0xFF];
    }
    for (; n > 0; --n, ++p)
        crc = (crc << 8) ^ kCrc[0][(crc >> 24) ^ *p];
    return crc >> 8;
}

size_t ArmorEncodedSize(std::string_view label, const ArmorHeaders& headers, size_t bytes,
                        std::string_view eol)
{
    size_t size = 2 * (label.size() + eol.size()) + 11 + 5 + 9 + 5;  // BEGIN and END lines
    for (const auto& [name, value] : headers)
        size += name.size() + 2 + value.size() + eol.size();
    size += eol.size();                            // the blank line
    size += Base64LinesSize(bytes, eol);           // the body
    size += 5 + eol.size();                        // "=" and the CRC
    return size;
}

size_t ArmorEncodeInto(std::string_view label, const ArmorHeaders& headers, std::span<const u8> data,
                       std::string_view eol, std::span<char> out)
{
    char* p = out.data();
    auto put = [&](std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    };
    put("-----BEGIN ");
    put(label);
    put("-----");
    put(eol);
    for (const auto& [name, value] : headers) {
        put(name);
        put(": ");
        put(value);
        put(eol);
    }
    put(eol);
    p += WriteBase64Lines(data, eol, p);
    const u32 crc = Crc24(data);
    const u8 crcBytes[3] = {static_cast<u8>(crc >> 16), static_cast<u8>(crc >> 8), static_cast<u8>(crc)};
    put("=");
    p += WriteBase64Lines(crcBytes, eol, p);
    put("-----END ");
    put(label);
    put("-----");
    put(eol);
    return static_cast<size_t>(p - out.data());
}

std::string ArmorEncode(std::string_view label, const ArmorHeaders& headers, std::span<const u8> data,
                        std::string_view eol)
{
    std::string out(ArmorEncodedSize(label, headers, data.size(), eol), '\0');
    out.resize(ArmorEncodeInto(label, headers, data, eol, out));
    return out;
}

std::string_view NextLine(std::string_view text, size_t& at) noexcept
{
    LineCursor cursor(text.substr(std::min(at, text.size())));
    const std::string_view line = cursor.Next();
    at = static_cast<size_t>(cursor.At() - text.data());
    return line;
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    LineCursor cursor(text);
    while (!cursor.Done())
        lines.push_back(cursor.Next());
    return lines;
}

std::string ConvertLineEnds(std::string_view text, std::string_view eol)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    LineCursor cursor(text);
    while (!cursor.Done()) {
        const char* start = cursor.At();
        const std::string_view line = cursor.Next();
        out.append(line);
        if (cursor.At() != start + line.size())
            out.append(eol);
    }
    return out;
}

bool HasOnlyLineEnds(std::string_view text, std::string_view eol)
{
    if (text.empty())
        return true;
    if (eol == "\n")
        return std::memchr(text.data(), '\r', text.size()) == nullptr;
    if (eol == "\r")
        return std::memchr(text.data(), '\n', text.size()) == nullptr;
    // CRLF: every CR followed by LF, every LF after a CR (found with memchr:
    // this runs over every decrypted text).
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto find = [end](const char* from, char c) {
        return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
    };
    for (const char* p = find(begin, '\r'); p != nullptr; p = find(p + 1, '\r'))
        if (p + 1 == end || p[1] != '\n')
            return false;
    for (const char* p = find(begin, '\n'); p != nullptr; p = find(p + 1, '\n'))
        if (p == begin || p[-1] != '\r')
            return false;
    return true;
}

std::string_view LineEndFor(u32 type, std::string_view text)
{
    switch (type) {
    case 1: return "\n";
    case 2: return "\r";
    case 3: return "\r\n";
    default: break;
    }
    const size_t at = text.find_first_of("\r\n");
    if (at != std::string_view::npos && text[at] == '\r')
        return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
    return "\n";
}

QELError ArmorDecode(std::string_view text, ArmorBlock& block)
{
    LineCursor lines(text);
    const auto label = BeginLabel(lines.Next());
    if (!label || lines.Done())
        return kQELError_CorruptData;
    block.label = std::string(*label);
    if (!ReadHeaders(lines, block.headers))
        return kQELError_CorruptData;
    const std::string end = "-----END " + block.label + "-----";
    // Four characters give at most three bytes; the rest of the text bounds
    // the body.
    std::vector<u8> data(static_cast<size_t>(lines.End() - lines.At()) / 4 * 3 + 3);
    Base64Reader reader(data.data());
    Body body;
    if (!ReadBody(lines, end, reader, body) || !body.ended || !reader.Complete() || reader.Written() == 0)
        return kQELError_CorruptData;
    data.resize(reader.Written());
    if (body.crc && !CrcMatches(*body.crc, data))
        return kQELError_CorruptData;
    block.data = std::move(data);
    return kQELError_NoErr;
}

}  // namespace qel::sdk
