// qelhost as a test runs it: a policy file written from the test's settings
// into the test's folder (listeners on free ports, the test CA's files, TLS
// keys with mode 0600), and the built qelhost started on it under the peer
// rules. qelhost is ready when its log says "serving", which it writes once
// every listener is bound; a probe connection would run a session with the
// real server.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "integration/kit/peer_process.h"

namespace qelkit {

// The qelhost binary of this build tree.
const std::string& QelhostBinary();

using Settings = std::vector<std::pair<std::string, std::string>>;

class QelhostConfig {
public:
    // The file goes to FOLDER/qelhost.conf.
    explicit QelhostConfig(std::string folder);

    // A global key (before the first section).
    QelhostConfig& global(const std::string& key, const std::string& value);
    // A [listener NAME] section with `settings`, listening on a free port of
    // 127.0.0.1; returns that port. A `tls-key` file is given mode 0600.
    int listener(const std::string& name, const Settings& settings);
    // Any other section, as text.
    QelhostConfig& section(const std::string& text);

    int port(const std::string& listener) const { return ports_.at(listener); }
    std::string text() const;
    // Writes the file (mode 0644) and returns its path.
    std::string write() const;

private:
    std::string folder_;
    std::string globals_;
    std::string sections_;
    std::map<std::string, int> ports_;
};

class QelhostProcess : public PeerProcess {
public:
    // qelhost --config CONFIG with its log (standard error) in LOG.
    QelhostProcess(const std::string& config, const std::string& log);
    // Until qelhost serves (or fails with its log shown).
    ::testing::AssertionResult waitServing(std::chrono::milliseconds limit = 10s) const
    {
        return waitForOutput("serving", limit);
    }
};

} // namespace qelkit
