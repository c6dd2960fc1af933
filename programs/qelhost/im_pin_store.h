// Which key may speak for a peer: the fingerprint pinned per own and peer
// screen name in the pin file, or the [im-peer] preset that overrides it.
// The pin file holds a line per pin, "OWN PEER FINGERPRINT" (names
// normalized), and is replaced whole on every change.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace qelhost {

inline constexpr char kPinFileName[] = "im-pins";

struct ImPinRules {
    std::string file;                            // empty: no pin file set up
    std::map<std::string, std::string> presets;  // fingerprint by normalized peer
    std::set<std::string> allowKeyChange;        // normalized peers
};

struct PinDecision {
    bool accept = false;
    bool critical = false; // a refusal, or a failure to read or save
    std::string text;      // the log line
};

// The verdict on `fingerprint` (40 upper-case hex digits) for the pair.
// A preset decides alone. Otherwise the pin file is read and, for a pin
// made on first use or changed under allow-key-change, replaced; a file
// that cannot be read or saved refuses the key. All calls in the process
// take one lock, so the pairs raised by many connections at once all land.
PinDecision DecidePeerKey(const ImPinRules& rules, std::string_view own, std::string_view peer,
                          const std::string& fingerprint);

} // namespace qelhost
