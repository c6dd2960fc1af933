// Two main connections of two users of the product (each with its own keys
// and the other listed as a buddy) joined by a relay that plays the OSCAR
// server: a message one proxy writes to a user reaches the other as the
// server's delivery from the sender. The relay runs on the test's thread:
// the nested loop of a waiting driver is stood in for by one relay step.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "im/oscar/presence_fixture.h"

namespace messagetest {

using namespace presencetest;

// Shortens the driver's wait (0: the built-in bound).
void SetKeyExchangeWait(u32 ms);

// A message fragment: character set, subset, text.
std::string Fragment(const std::string& text, u16 charset = 0, u16 subset = 0);
// The client's channel-1 message to `peer`.
std::string ClientMessage(const std::string& peer, const std::string& fragment, bool ack,
                          u32 requestID = 0x1234, const std::string& cookie = "CKIE0001");
// The server's channel-1 delivery from `sender`.
std::string ServerMessage(const std::string& sender, const std::string& fragment);
// The server's rendezvous from `sender` carrying one IMSP message.
std::string ServerIMSP(const std::string& sender, const std::string& imsp);

// One ICBM as a side's client or the relay saw it.
struct Icbm {
    u16 subtype = 0;
    u32 requestID = 0;
    u16 channel = 0;
    std::string name;
    std::string fragment; // channel 1: fragment 0x0101
    std::string imsp;     // channel 2: inner TLV 0x2711
    bool ack = false;     // TLV 3 (to the server) or 0x0B (to the client)
};
Icbm ParseIcbm(const std::string& flap);
// The same ICBM (a client's 0x0004/0x0006) as the server delivers it to the
// peer: 0x0004/0x0007 from `sender`.
std::string ServerDelivery(const std::string& flap, const std::string& sender);
// A screen name normalized (ASCII lower case, blanks removed).
std::string Lower(const std::string& name);
// An IM log entry with its arguments as text.
LogLine ReadLogLine(const QELProxyIMLogEvent& entry);

struct Side {
    std::string name;
    std::unique_ptr<OSCARConnection> connection;
    std::vector<LogLine> logs;
    std::vector<u32> notices;            // codes of 0x206 in order
    std::vector<std::string> noticePeers;
    u32 verdict = 1;                     // the host's answer to the peer's key
    std::string clientStream;            // everything the client received, in order
    std::string pendingRead;             // the frame the next reads hand out
    std::vector<Icbm> sentToServer;      // every ICBM the proxy wrote to the server

    QELProxyContext* context() const { return connection->context(); }
    QELProxyOSCARContext* oscar() const { return connection->oscar(); }
    std::vector<Icbm> ClientIcbms() const;
    std::vector<LogLine> Logged(u32 code) const;
    size_t Notices(u32 code) const;
};

class Messages : public OSCARTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the two sides (own names and key fixtures as given; each lists
    // the other).
    void MakeSides(const std::string& first, const std::string& second,
                   const char* firstKeys = "alice.sec.asc", const char* secondKeys = "bob.sec.asc");
    // The client of side `from` writes to the other side's user. 0 when the
    // proxy forwarded it (the relay then carries it), 2 when consumed.
    QELError Send(int from, const std::string& fragment, bool ack = false, u32 requestID = 0x1234);
    // A frame as the server delivers it to side `to`; forwarded frames join
    // the client's stream.
    QELError Deliver(int to, const std::string& frame);
    // Delivers everything the relay holds, in order; the first failure.
    QELError Pump();
    QELProxyIMState State(int side);
    void SetState(int side, QELProxyIMState state);

    Side sides[2];
    // Frames the relay carries: (destination side, server delivery). With
    // both sides on threads of their own, each takes only its own frames
    // and the relay may hold frames until `holdUntil` of them are queued.
    std::mutex relayMutex;
    std::deque<std::pair<int, std::string>> relay;
    bool ownFramesOnly = false;
    size_t holdUntil = 0;
    bool dropToPeer = false;                // the peer's proxy never answers
    bool resetEachInitiate = false;         // the server answers side 0's Initiates
                                            // with a Reset in the peer's name
    std::function<void()> onFirstWait;      // run once in the first nested step
    std::deque<std::pair<int, std::string>> nestedClientMessages; // (side, frame)
    QELError lastStepResult = 0;

    // One frame handed to a side's SNAC dispatch; what is forwarded goes on
    // (to the client's stream, or through the relay).
    QELError Handle(int side, const std::string& frame, u8 direction);

private:
    QELError Step(QELProxyContext* context);
    int SideOf(QELProxyContext* context) const;
    bool HasWork(QELProxyContext* context);
    std::optional<std::pair<int, std::string>> TakeFrame(QELProxyContext* context);
    void Carry(int from, const std::string& written);
};

} // namespace messagetest
