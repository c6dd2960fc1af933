// A BOS connection of the user "Alice" with a buddy list of its own, for the
// tests of presence, profile, status and buddy icons: commands handed to the
// SNAC dispatch one at a time, and what the host saw (log entries, session
// notices, composed frames written to the server).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "im/buddy/buddy_list.h"
#include "im/oscar/oscar_fixture.h"

namespace presencetest {

using namespace oscartest;

struct LogLine {
    u32 category = 0;
    u32 code = 0;
    std::vector<std::string> args;
};

// The 16 bytes of a row of the capability table, and a list of rows.
std::string Identifier(u32 row);
std::string Caps(std::initializer_list<u32> rows);
// Frames as the server and client send them.
std::string ClientUserInfo(const std::string& tlvs);
std::string BuddyNotice(u16 subtype, const std::string& name, const std::string& tlvs, u16 count);
std::string IconItem(const std::string& hash);
// One item of the client's icon request (0x0010/0x0004) and the icon
// service's reply (0x0010/0x0005) as a FLAP.
std::string IconRequest(const std::string& name, const std::string& hash);
std::string IconReply(const std::string& name, const std::string& hash, const std::string& icon);
std::string U8(u8 value);
// FLAPs joined in a byte string, split.
std::vector<std::string> SplitFlaps(const std::string& bytes);

class Presence : public OSCARTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Hands one FLAP to the SNAC dispatch; `out` receives the bytes that
    // would be forwarded.
    QELError Handle(const std::string& frame, u8 direction, std::string* out = nullptr);
    void AddBuddy(const std::string& name, QELProxyIMState state = kQELProxyIMState_None);
    bool Listed(const std::string& name);
    std::vector<LogLine> Logged(u32 code) const;
    std::vector<std::string> ToServer() const { return SplitFlaps(host().ServerReceived()); }

    qeltest::TestHost& host() const { return connection->host; }
    QELProxyContext* context() const { return connection->context(); }
    QELProxyOSCARContext* oscar() const { return connection->oscar(); }
    QELProxyIMBuddyList* list() const { return oscar()->im.buddyList; }

    std::unique_ptr<OSCARConnection> connection;
    std::vector<LogLine> logs;
    std::vector<QELProxyIMSessionNoticeEvent> notices;
};

} // namespace presencetest
