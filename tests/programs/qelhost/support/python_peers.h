// Python ssl peers for the TLS tests, written into the test's folder and
// run with Debian's Python (qeltest::kPython):
//   server: tls_server.py PORT CERT KEY MODE prints "LISTENING", then serves
//     each connection on a thread of its own once TLS is up: it reads a
//     line, then MODE "echo" answers "echo LINE", MODE "records" writes two
//     records of 100 bytes at once ("A"s, then "B"s); then it waits for the
//     close.
//   clients: tls_clients.py PORT CA COUNT opens COUNT connections at once,
//     each checking the server's certificate (the CA, SNI localhost): it
//     prints "handshake VERSION", reads a line, prints "received LINE",
//     answers "echo LINE", and prints "closed with close_notify" when the
//     server ends TLS properly (a close without it raises).
#pragma once

#include <string>

#include "support/external_tool.h"

namespace qelhosttest {

// The path of the server script, written into `dir`.
std::string WriteTlsServerScript(const qeltest::TempDir& dir);
// The path of the clients script, written into `dir`.
std::string WriteTlsClientsScript(const qeltest::TempDir& dir);

} // namespace qelhosttest
