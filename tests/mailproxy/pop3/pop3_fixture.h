// Fixture of the POP3 session tests: a POP3 context of the harness's host
// with a server identity, a scripted server that answers each line it
// receives from a table, and every authentication event recorded with the
// fields of its captured login.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mailproxy/mail_fixture.h"
#include "mailproxy/pop3/pop3_context.h"

namespace pop3test {

// One authentication event as the host saw it.
struct Login {
    Login(std::string user_ = "", u8 mechanism_ = 0, bool hasData_ = false,
          std::string first_ = "", std::string second_ = "")
        : user(std::move(user_)), mechanism(mechanism_), hasData(hasData_),
          first(std::move(first_)), second(std::move(second_))
    {
    }
    std::string user;       // "<none>" without a user
    u8 mechanism;
    bool hasData;
    std::string first;      // the record's first two strings, in the
    std::string second;     // mechanism's layout (PLAIN: the last two)
};

inline std::string Bytes(const u8* bytes, u32 length)
{
    return bytes == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(bytes), length);
}

class POP3SessionTest : public MailLayerTest {
protected:
    void SetUp() override
    {
        MailLayerTest::SetUp();
        Fresh();
    }
    void TearDown() override
    {
        proxy.reset();
        MailLayerTest::TearDown();
    }

    // A new host, server and context for the next case of a table.
    void Fresh()
    {
        proxy.reset();
        peer = std::make_unique<qeltest::TestHost>();
        replies.clear();
        pending.clear();
        serverLines.clear();
        logins.clear();
        loginAnswer = 0;
        peer->OnEvent(kQELProxyEvent_Authentication, [this](QELProxyEvent& event) {
            const QELProxyAuthenticationEvent& login = event.data.authentication;
            Login seen{Bytes(login.user, login.userLength), login.mechanism, login.data != nullptr};
            if (login.data != nullptr && login.mechanism == kQELProxyAuthMechanism_PLAIN) {
                seen.first = Bytes(login.data->plain.authenticateID,
                                   login.data->plain.authenticateIDLength);
                seen.second = Bytes(login.data->plain.password, login.data->plain.passwordLength);
            } else if (login.data != nullptr) {
                seen.first = Bytes(login.data->login.username, login.data->login.usernameLength);
                if (login.mechanism != kQELProxyAuthMechanism_NTLM &&
                    login.mechanism != kQELProxyAuthMechanism_MSN)
                    seen.second =
                        Bytes(login.data->login.password, login.data->login.passwordLength);
            }
            logins.push_back(seen);
            return loginAnswer;
        });
    }

    // The server greets with `greeting` and answers every line it receives
    // (without its CR LF) from `replies`; an unknown line gets "-ERR".
    // STAT, UIDL and LIST describe an empty mailbox unless the table has them.
    void Serve(const std::string& greeting, std::map<std::string, std::string> table)
    {
        replies = std::move(table);
        // After a login the proxy lists the mailbox; an empty one unless the
        // case says otherwise.
        replies.emplace("STAT", "+OK 0 0\r\n");
        replies.emplace("UIDL", "+OK\r\n.\r\n");
        replies.emplace("LIST", "+OK\r\n.\r\n");
        peer->ServerSends(greeting);
        peer->OnServerWrite([this](std::string_view written) {
            std::string answer;
            pending += written;
            for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                serverLines.push_back(line);
                const auto found = replies.find(line);
                answer += found != replies.end() ? found->second : "-ERR unknown command\r\n";
            }
            return answer;
        });
    }

    // Runs a session with the client's bytes; TLS toward the server is off
    // unless asked for.
    QELError Run(const std::string& client, u8 tlsServer = kQELProxyMailTLS_DontAllow,
                 u8 tlsClient = kQELProxyMailTLS_Allow)
    {
        peer->ClientSends(client);
        proxy = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_POP3);
        EXPECT_EQ(proxy->created(), kQELError_NoErr);
        EXPECT_EQ(QELProxyMailSetServerIdentityOption(proxy->get(), 0x7F000001, 110), 0);
        EXPECT_EQ(QELProxyMailSetTLSWithServerOption(proxy->get(), tlsServer), 0);
        EXPECT_EQ(QELProxyMailSetTLSWithClientOption(proxy->get(), tlsClient), 0);
        if (maxMessageSize != 0) {
            EXPECT_EQ(QELProxyMailSetMaxMessageSizeOption(proxy->get(), maxMessageSize), 0);
        }
        return proxy->Run();
    }

    QELProxyPOP3Context* pop3() const
    {
        return reinterpret_cast<QELProxyPOP3Context*>(proxy->get());
    }
    std::string UserName() const
    {
        return Bytes(pop3()->mail.userName, pop3()->mail.userNameLength);
    }
    // How many lines the server received beyond the listing a login asks for.
    size_t LinesBeyondListing() const
    {
        size_t count = 0;
        for (const std::string& line : serverLines)
            count += line != "STAT" && line != "UIDL" && line != "LIST";
        return count;
    }
    // The client's lines after the greeting.
    std::string AfterGreeting() const
    {
        const std::string all = peer->ClientReceived();
        const size_t end = all.find("\r\n");
        return end == std::string::npos ? "" : all.substr(end + 2);
    }

    std::unique_ptr<qeltest::TestHost> peer;
    std::unique_ptr<qeltest::HostedContext> proxy;
    std::map<std::string, std::string> replies;
    std::string pending;
    std::vector<std::string> serverLines;
    std::vector<Login> logins;
    QELError loginAnswer = 0;
    u32 maxMessageSize = 0; // the context's maximum when set
};

} // namespace pop3test
