// Two users chatting through two qelhost processes and the scripted OSCAR
// server: each user has a gpg home, a key, a state folder and a policy of
// their own, and a scripted client that follows orders. The server records
// every relayed command and misbehaves on order. Every wait is bounded;
// every process is ended by its id.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/kit/kit.h"

namespace qelchat {

using namespace qelkit;

inline constexpr auto kStep = 20000ms;

// The banner the proxy adds to the first protected message of a session.
extern const std::string kBanner;

struct ChatUser {
    std::string name;
    std::string folder;
    std::string home; // gpg home
    std::string fingerprint;
    std::string extraIm; // more [im] keys
    std::string extraSections;
    std::string configText;
    bool protects = true; // false: no [im-user] section, a user without the product
    std::unique_ptr<QelhostProcess> host;
    std::unique_ptr<PeerProcess> client;
    int logins = 0;

    std::string log() const;
    std::string journal() const; // of the client's current login
    std::string pins() const;
};

struct Received {
    std::string from;
    std::string text;
    std::string line;
};

class ChatInterop : public ::testing::Test {
protected:
    void SetUp() override;
    // After a failure: both qelhosts' log lines above the data level.
    void TearDown() override;

    // A key with its secret part for `user` in the user's own gpg home.
    void MakeKey(ChatUser& user);
    // A key of the test's own that the server substitutes: its public
    // block in hex and the key-ID text qelhost logs for it.
    struct ForeignKey {
        std::string block;
        std::string keyId;
    };
    ForeignKey MakeForeignKey();
    void StartServer();
    // qelhost for the user (its door on a free port).
    void StartHost(ChatUser& user);
    void StopHost(ChatUser& user);
    // A fresh login of the user's client (the old one quits first); waits
    // until it is signed on and has announced itself.
    void Login(ChatUser& user);
    void Logout(ChatUser& user);
    // Both users online and each listed by the other's qelhost.
    void BothOnline();
    // An order to the client; waits until it is sent.
    void Order(ChatUser& user, const std::string& json);
    void Send(ChatUser& from, const ChatUser& to, const std::string& text, bool ack = false,
              int charset = 0);
    // The first message from `from` to `to`, after which both qelhosts have
    // logged one more notice 5.
    void Establish(ChatUser& from, ChatUser& to, const std::string& text);
    // An order on the server's control port.
    void Control(const std::string& json);
    // Rewrites the user's policy (`from` -> `to`), SIGHUP, waits for `logged`.
    void Reconfigure(ChatUser& user, const std::string& from, const std::string& to,
                     const std::string& logged);

    // Waits until qelhost `watcher` lists `user` once more than `before` times.
    ::testing::AssertionResult WaitListed(const ChatUser& watcher, const ChatUser& user,
                                          size_t before) const;
    static std::string Listed(const ChatUser& user);

    // The messages the user's client received from `from` in this login.
    std::vector<Received> Messages(const ChatUser& user, const std::string& from) const;
    ::testing::AssertionResult WaitMessages(const ChatUser& user, const std::string& from,
                                            size_t count) const;
    ::testing::AssertionResult WaitLog(const ChatUser& user, const std::string& text,
                                       size_t count = 1) const;
    ::testing::AssertionResult WaitRecord(const std::string& what,
                                          const std::function<bool()>& ready) const;
    std::string Record() const;
    // The record's lines of commands the sender's client sent to `to`.
    std::vector<std::string> FromClient(const std::string& sender, const std::string& to) const;

    static std::string Notice(int code);

    qeltest::TempDir dir_;
    std::string address_;
    std::string migrateAddress_;
    std::string controlAddress_;
    std::unique_ptr<PeerProcess> server_;
    ChatUser alice_;
    ChatUser bob_;
};

// `text` as a JSON string, quotes included.
std::string JsonText(const std::string& text);

// Whether `text` occurs in `record` in any form a client could have sent:
// as Latin-1 or as UTF-16BE, in the record's hex.
bool InRecord(const std::string& record, const std::string& text);

} // namespace qelchat
