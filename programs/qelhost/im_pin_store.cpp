// The pin file: read under the file rules (no symbolic link), decided on,
// and replaced whole under one lock.
#include "qelhost/im_pin_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "qelhost/atomic_file.h"
#include "qelhost/file_access.h"
#include "qelhost/host_log.h"

namespace qelhost {
namespace {

// About 50 000 pins; a larger file is not one qelhost wrote.
constexpr size_t kMaxPinFileBytes = 8 << 20;
constexpr size_t kMaxNameBytes = 255;

using PinKey = std::pair<std::string, std::string>; // own, peer
using Pins = std::map<PinKey, std::string>;

std::mutex sPinLock;

// A name that fits the line format: no blank, control byte or DEL.
bool sNameFits(std::string_view name)
{
    if (name.empty() || name.size() > kMaxNameBytes)
        return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

bool sFingerprintFits(std::string_view text)
{
    if (text.size() != 40)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// One "OWN PEER FINGERPRINT" line.
std::optional<std::pair<PinKey, std::string>> sParseLine(std::string_view line)
{
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::string_view own = line.substr(0, first);
    const std::string_view peer = line.substr(first + 1, second - first - 1);
    const std::string_view fingerprint = line.substr(second + 1);
    if (!sNameFits(own) || !sNameFits(peer) || !sFingerprintFits(fingerprint))
        return std::nullopt;
    return std::pair{PinKey{own, peer}, std::string(fingerprint)};
}

// The pins of the file (none when it does not exist yet). A line that is
// not a pin refuses the whole file, so that no save drops what it held.
bool sReadPins(const std::string& path, Pins& pins, std::string& error)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
        return true;
    std::string text;
    auto file = OpenChecked(path, FileSecrecy::Ordinary, error, FileLinks::Refuse);
    if (!file || !ReadAll(*file, kMaxPinFileBytes, text, error))
        return false;
    std::string_view rest = text;
    for (int number = 1; !rest.empty(); ++number) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty())
            continue;
        const auto pin = sParseLine(line);
        if (!pin || !pins.insert(*pin).second) {
            error = path + ":" + std::to_string(number) +
                    ": not an \"OWN PEER FINGERPRINT\" line of a pair not pinned before";
            return false;
        }
    }
    return true;
}

bool sSavePins(const std::string& path, const Pins& pins, std::string& error)
{
    std::string text;
    for (const auto& [pair, fingerprint] : pins)
        text += pair.first + " " + pair.second + " " + fingerprint + "\n";
    // The state folder is made on first use, as store-and-proxy does.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash != 0)
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    return ReplaceFileAtomically(path, text, error);
}

std::string sPair(std::string_view own, std::string_view peer)
{
    return "IM peer key of \"" + EscapeControlBytes(std::string(peer.substr(0, kMaxNameBytes))) +
           "\" for \"" + EscapeControlBytes(std::string(own.substr(0, kMaxNameBytes))) + "\"";
}

PinDecision sRefuse(std::string text)
{
    return {false, true, std::move(text)};
}

PinDecision sDecidePreset(const std::string& pair, std::string_view peer,
                          const std::string& preset, const std::string& fingerprint)
{
    if (fingerprint == preset)
        return {true, false, pair + " " + fingerprint + ": the [im-peer] key"};
    return sRefuse(pair + " refused: " + fingerprint + " is not the [im-peer " +
                   std::string(peer) + "] key " + preset);
}

PinDecision sDecidePinned(const ImPinRules& rules, const std::string& pair, std::string_view own,
                          std::string_view peer, const std::string& fingerprint)
{
    std::lock_guard lock(sPinLock);
    Pins pins;
    std::string error;
    if (!sReadPins(rules.file, pins, error))
        return sRefuse(pair + " refused: the pin file cannot be read: " + error);
    std::string& pinned = pins[{std::string(own), std::string(peer)}];
    if (pinned == fingerprint)
        return {true, false, pair + " " + fingerprint + ": as pinned"};
    const std::string before = pinned;
    if (!before.empty() && rules.allowKeyChange.count(std::string(peer)) == 0)
        return sRefuse(pair + " refused: " + fingerprint + " is not the pinned " + before +
                       " (list the peer in [im] allow-key-change to accept a new key)");
    pinned = fingerprint;
    if (!sSavePins(rules.file, pins, error))
        return sRefuse(pair + " " + fingerprint + " refused: the pin cannot be saved: " + error);
    if (before.empty())
        return {true, false, pair + " pinned on first use: " + fingerprint};
    return {true, false, pair + " re-pinned ([im] allow-key-change): " + before + " replaced by " +
                             fingerprint};
}

} // namespace

PinDecision DecidePeerKey(const ImPinRules& rules, std::string_view own, std::string_view peer,
                          const std::string& fingerprint)
{
    const std::string pair = sPair(own, peer);
    if (!sNameFits(own) || !sNameFits(peer))
        return sRefuse(pair + " refused: a screen name the pin file cannot hold");
    if (!sFingerprintFits(fingerprint))
        return sRefuse(pair + " refused: the key has no full OpenPGP fingerprint");
    if (const auto preset = rules.presets.find(std::string(peer)); preset != rules.presets.end())
        return sDecidePreset(pair, peer, preset->second, fingerprint);
    if (rules.file.empty())
        return sRefuse(pair + " " + fingerprint + " refused: no pin file (set state-dir or [im] "
                              "pin-file)");
    return sDecidePinned(rules, pair, own, peer, fingerprint);
}

} // namespace qelhost
