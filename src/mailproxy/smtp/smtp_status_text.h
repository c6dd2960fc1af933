// The store-and-proxy status text the host persists: its markers, reading it
// back into entries, and what a saved entry tells a bounce (recipients and
// subject).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QELproxy.h"

inline constexpr std::string_view kQELProxySMTPStatusMarker = "-- QEL TSRN 1.0 SMTP STATUS\r\n";
inline constexpr std::string_view kQELProxySMTPEntryMarker = "-- QEL TSRN 1.0 EOM\r\n";
inline constexpr std::string_view kQELProxySMTPEndMarker = "-- QEL TSRN 1.0 EOF\r\n";
// Every marker starts so; a header line that does is never saved.
inline constexpr std::string_view kQELProxySMTPMarkerPrefix = "-- QEL TSRN 1.0 ";

// The entries of a saved text, each a range of it. A marker counts only at
// a line's start. -11444 for a text without the status marker or the end
// marker, or with an empty entry before an EOM; an empty entry before the
// end marker ends the reading.
QELError QELProxySMTPReadStatusText(std::string_view text, std::vector<std::string_view>* entries);

// The text of a list: the status marker, each entry followed by CR LF with
// EOM between two, the end marker; no entries give an empty text.
// Out of memory: -11999.
QELError QELProxySMTPWriteStatusText(std::span<const std::string_view> entries, std::string* text);

// What a saved header block names: its To and Cc lines' values and its
// Subject line's value (a last line without CR LF counts for nothing).
struct QELProxySMTPBounceFields {
    std::vector<std::string> recipients;
    std::string subject;
};
QELProxySMTPBounceFields QELProxySMTPCollectBounceFields(std::string_view headers);

// True when a line of the header block starts with the marker prefix: such
// a block would split its entry when read back.
bool QELProxySMTPHoldsMarkerLine(std::string_view headers);
