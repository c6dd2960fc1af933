// qelhost's command line: --config FILE serves in the foreground, --check
// FILE checks and exits (0 valid, 1 errors), anything else prints the usage
// and exits 2.
#pragma once

namespace qelhost {

int HostMain(int argc, char** argv);

} // namespace qelhost
