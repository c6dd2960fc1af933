// A small SMTP server in Python for login tests: it offers PLAIN, LOGIN,
// CRAM-MD5 and NTLM on 127.0.0.1 (a port of its own choosing), answers
// fixed challenges (a fixed NTLM challenge message), accepts every login and
// records each AUTH exchange as the client sent it. Started with
// posix_spawn in a process group of its own, ended by that group's id.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/external_tool.h"

namespace smtptest {

// One recorded AUTH exchange.
struct AuthExchange {
    std::string mechanism;              // as the client named it, upper case
    std::string expectedDigest;         // CRAM-MD5: the digest the password gives
    std::vector<std::string> responses; // the client's Base64 lines, initial response first
};

class RecordingServer {
public:
    // Starts the server with the password CRAM-MD5 digests are checked
    // against and waits (at most 10 s) until it reports its port.
    explicit RecordingServer(const std::string& password);
    // Ends the server's process group: SIGTERM, at most 5 s, then SIGKILL.
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    // 0 when the server did not start; `Failure` says why.
    int Port() const { return fPort; }
    const std::string& Failure() const { return fFailure; }
    // Every exchange recorded so far, in order.
    std::vector<AuthExchange> Exchanges() const;

private:
    qeltest::TempDir fDir;
    pid_t fPid = -1;
    int fPort = 0;
    std::string fFailure;
};

} // namespace smtptest
