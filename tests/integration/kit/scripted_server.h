// A Python server scripted by a test, for dialogues no real peer offers
// (NTLM and MSN logins, say). The test's script defines serve(conn) for one
// connection and reads its port (and, if it keeps one, the file of lines it
// records) from sys.argv[1] and sys.argv[2]; the kit adds the loop that
// accepts connections on 127.0.0.1, one thread each, and the "listening"
// line it waits for.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "integration/kit/peer_process.h"
#include "support/external_tool.h"

namespace qelkit {

class ScriptedServer {
public:
    ScriptedServer(const qeltest::TempDir& dir, std::string_view serve);

    ::testing::AssertionResult ready() const { return process_->waitForOutput("listening"); }
    int port() const { return port_; }
    // The lines the script recorded, if it records any.
    std::string lines() const;

private:
    int port_;
    std::string record_;
    std::unique_ptr<PeerProcess> process_;
};

} // namespace qelkit
