// Which IMAP proxy serves a listener. The object-based proxy has a service
// row of its own; the classic one is what port 143 gives while the
// library's process-wide "new-imap" option is 0, so qelhost turns that
// option off when a listener asks for it and refuses a tuning string that
// turns it back on.
#pragma once

#include <optional>
#include <string_view>

#include "qelhost/config_values.h"

namespace qelhost {

// The service to ask the library for on a listener's connections (before
// the OSCAR door picks its row).
u16 ListenerServiceRow(const ListenerConfig& listener);

// The first listener with `proxy = classic`, or null.
const ListenerConfig* FirstClassicIMAPListener(const HostConfig& config);

// The value the library gives "new-imap" from `tuning`, read as the library
// reads the string (the last entry wins); none when the string leaves it.
std::optional<long> TuningNewIMAP(std::string_view tuning);

// A tuning string that keeps "new-imap" on beside a classic listener: an
// error naming the tuning line and the listener's `proxy` line.
void CheckClassicIMAPTuning(const HostConfig& config, ConfigDiagnostics& diag);

} // namespace qelhost
