#include "sdk/armor/armor.h"

namespace qel::sdk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::string Base64(std::span<const u8> data)
{
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const u32 v = u32{data[i]} << 16 | u32{data[i + 1]} << 8 | data[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += kAlphabet[(v >> s) & 63];
    }
    if (i < data.size()) {
        const u32 v = u32{data[i]} << 16 | (i + 1 < data.size() ? u32{data[i + 1]} << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict base64 over the body lines: padding only at the very end.
std::optional<std::vector<u8>> Unbase64(std::string_view text)
{
    std::vector<u8> out;
    out.reserve(text.size() / 4 * 3);
    u32 accumulator = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || padding > 0)
            return std::nullopt;
        accumulator = (accumulator << 6) | static_cast<u32>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<u8>(accumulator >> bits));
        }
    }
    if (padding > 2 || bits >= 6)
        return std::nullopt;
    return out;
}

std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string_view TrimBoth(std::string_view s)
{
    s = TrimRight(s);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

}  // namespace

u32 Crc24(std::span<const u8> data) noexcept
{
    u32 crc = 0xB704CE;
    for (u8 byte : data) {
        crc ^= u32{byte} << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000)
                crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

std::string ArmorEncode(std::string_view label, const ArmorHeaders& headers, std::span<const u8> data,
                        std::string_view eol)
{
    std::string out;
    out.append("-----BEGIN ").append(label).append("-----").append(eol);
    for (const auto& [name, value] : headers)
        out.append(name).append(": ").append(value).append(eol);
    out.append(eol);
    const std::string body = Base64(data);
    for (size_t i = 0; i < body.size(); i += 64)
        out.append(body, i, 64).append(eol);
    const u32 crc = Crc24(data);
    const u8 crcBytes[3] = {static_cast<u8>(crc >> 16), static_cast<u8>(crc >> 8), static_cast<u8>(crc)};
    out.append("=").append(Base64(crcBytes)).append(eol);
    out.append("-----END ").append(label).append("-----").append(eol);
    return out;
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string ConvertLineEnds(std::string_view text, std::string_view eol)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out.append(eol);
        } else {
            out += text[i];
        }
    }
    return out;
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
    const std::vector<std::string_view> lines = SplitLines(text);
    constexpr std::string_view kBegin = "-----BEGIN ";
    if (lines.size() < 2 || lines.front().substr(0, kBegin.size()) != kBegin)
        return kQELError_CorruptData;
    std::string_view first = TrimRight(lines.front());
    if (first.size() < kBegin.size() + 5 || first.substr(first.size() - 5) != "-----")
        return kQELError_CorruptData;
    block.label = std::string(first.substr(kBegin.size(), first.size() - kBegin.size() - 5));
    size_t i = 1;
    // Headers up to the first blank line.
    for (; i < lines.size() && !TrimBoth(lines[i]).empty(); ++i) {
        const std::string_view line = lines[i];
        const size_t colon = line.find(':');
        if (line.size() > kMaxArmorHeaderLine || colon == std::string_view::npos ||
            block.headers.size() >= kMaxArmorHeaders)
            return kQELError_CorruptData;
        block.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(TrimBoth(line.substr(colon + 1))));
    }
    if (i >= lines.size())
        return kQELError_CorruptData;
    std::string body;
    std::optional<std::string_view> crcLine;
    const std::string end = "-----END " + block.label + "-----";
    bool ended = false;
    for (++i; i < lines.size(); ++i) {
        const std::string_view line = TrimBoth(lines[i]);
        if (line == end) {
            ended = true;
            break;
        }
        if (crcLine)
            return kQELError_CorruptData;  // data after the checksum
        if (line.size() == 5 && line[0] == '=')
            crcLine = line.substr(1);
        else
            body.append(line);
    }
    if (!ended)
        return kQELError_CorruptData;
    auto data = Unbase64(body);
    if (!data || data->empty())
        return kQELError_CorruptData;
    if (crcLine) {
        auto crc = Unbase64(*crcLine);
        if (!crc || crc->size() != 3 ||
            (u32{(*crc)[0]} << 16 | u32{(*crc)[1]} << 8 | (*crc)[2]) != Crc24(*data))
            return kQELError_CorruptData;
    }
    block.data = std::move(*data);
    return kQELError_NoErr;
}

}  // namespace qel::sdk
