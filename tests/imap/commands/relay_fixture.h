// A session of its own per table row with a scripted server: each step
// waits for the bytes the proxy sent since the previous step to end with
// its trigger, then answers. Tests run whole client commands through the
// command reader and the runner and compare the bytes each side received.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "imap/session/session_fixture.h"

class RelayTest : public IMAPSessionTest {
protected:
    void SetUp() override
    {
        IMAPSessionTest::SetUp();
        Fresh();
    }
    void TearDown() override
    {
        context.reset();
        peer.reset();
        IMAPSessionTest::TearDown();
    }
    // A new host and session; the server's script starts empty.
    void Fresh()
    {
        context.reset();
        steps_.clear();
        pending_.clear();
        peer = std::make_unique<qeltest::TestHost>();
        context = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_IMAP4b);
        ASSERT_EQ(context->created(), kQELError_NoErr);
        own = reinterpret_cast<QELProxyNewIMAP4Context*>(context->get());
        M().tlsWithClient = kQELProxyMailTLS_Allow;
        peer->OnServerWrite([this](std::string_view written) {
            pending_.append(written);
            std::string answer;
            while (!steps_.empty() && pending_.size() >= steps_.front().first.size() &&
                   pending_.compare(pending_.size() - steps_.front().first.size(),
                                    steps_.front().first.size(), steps_.front().first) == 0) {
                answer += steps_.front().second;
                steps_.pop_front();
                pending_.clear();
            }
            return answer;
        });
    }

    QELProxy::IMAPProxy& S() { return *own->proxy; }
    QELProxyMailContext& M() { return own->mail; }

    // When what the proxy sent ends with `trigger`, the server sends `answer`.
    void Server(const std::string& trigger, const std::string& answer)
    {
        steps_.emplace_back(trigger, answer);
    }

    // Reads and runs up to `count` commands from `bytes` in `state`, then
    // lets the client's pending output go.
    void Run(const std::string& bytes, uint32_t state, int count = 1)
    {
        peer->ClientSends(bytes);
        S().state = state;
        for (int i = 0; i < count && S().state != QELProxy::kIMAPState_Ended; ++i) {
            if (S().QueueNextClientCommand())
                S().RunNextClientCommand();
        }
        S().client.Flush_nothrow();
        S().server.Flush_nothrow();
    }

    std::string ToServer() const { return peer->ServerReceived(); }
    std::string ToClient() const { return peer->ClientReceived(); }
    bool ScriptDone() const { return steps_.empty(); }

    std::unique_ptr<qeltest::TestHost> peer;
    std::unique_ptr<qeltest::HostedContext> context;
    QELProxyNewIMAP4Context* own = nullptr;

private:
    std::deque<std::pair<std::string, std::string>> steps_;
    std::string pending_;
};
