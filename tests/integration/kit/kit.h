// The integration-test kit: real peers and qelhost on loopback, for the
// tests of tests/integration and of qelhost. Everything stays on 127.0.0.1,
// every wait is bounded, and the kit ends only the processes it started.
//
// A test that runs outside programs names them first and sits in a suite
// whose name ends in "Interop" (a missing program then fails the test under
// ./dev test, never skips it):
//
//     TEST(SubmissionInterop, RelaysThroughTls)
//     {
//         QEL_REQUIRE_PROGRAMS("openssl", qeltest::kPython);
//         qeltest::TempDir dir;                     // mkdtemp; removed at the end
//         qelkit::TestCA ca(dir.Path(), "test");    // EC P-256 CA, two days
//         const qelkit::CertFiles server = ca.issue("server"); // localhost, 127.0.0.1
//         ASSERT_TRUE(ca.ok()) << ca.error();
//
//         // A peer: posix_spawn in its own process group, output in the
//         // folder, standard input a pipe held open.
//         const int port = qelkit::FreePort();
//         qelkit::PeerProcess peer({"openssl", "s_server", "-accept",
//                                   "127.0.0.1:" + std::to_string(port),
//                                   "-cert", server.cert, "-key", server.key},
//                                  dir.File("s_server.out"));
//         // Wait for it: s_server counts a probe connection, so wait for its
//         // "ACCEPT" line; other peers: peer.waitForPort(port). A peer that
//         // is not ready within 10 s fails the test with its output.
//         ASSERT_TRUE(peer.waitForOutput("ACCEPT"));
//
//         // qelhost on a policy file written for the test.
//         qelkit::QelhostConfig config(dir.Path());
//         config.global("io-timeout", "10");
//         const int proxy = config.listener("mail", {{"service", "smtp"}, ...});
//         qelkit::QelhostProcess host(config.write(), dir.File("qelhost.log"));
//         ASSERT_TRUE(host.waitServing());
//         ...
//         // The end: peer.stop() or the destructors: SIGTERM to the group,
//         // at most 5 s, SIGKILL to the group, reaped.
//     }
//
// Sockets: FreePort, ListenOn, AcceptWithin, ConnectTo, ConnectedPair,
// SendAll, ReceiveUntil, ClosedWithin (loopback.h); RecordingRelay between
// two peers (recording_relay.h). Dovecot's IMAP and POP3 services on a
// maildir of the test (dovecot.h). Files: WriteFile,
// ReadFile (test_files.h). Temporary folders and outside programs:
// qeltest::TempDir, qeltest::kPython, QEL_REQUIRE_PROGRAMS
// (support/external_tool.h). Each test has a ctest TIMEOUT
// (tests/integration/CMakeLists.txt).
#pragma once

#include "integration/kit/dovecot.h"
#include "integration/kit/journal_lines.h"
#include "integration/kit/loopback.h"
#include "integration/kit/peer_process.h"
#include "integration/kit/qelhost_runner.h"
#include "integration/kit/recording_relay.h"
#include "integration/kit/scripted_server.h"
#include "integration/kit/test_ca.h"
#include "integration/kit/test_files.h"
#include "support/external_tool.h"
