// Direct-connection event answers. Cookies are never logged.
#include "qelhost/peer_answers.h"

#include <arpa/inet.h>
#include <cstring>

#include "qelhost/config_values.h"
#include "qelhost/peer_connections.h"

namespace qelhost {
namespace {

ProposalCookie sCookie(const QELProxyIMDirectConnectEvent& event)
{
    ProposalCookie cookie;
    std::memcpy(cookie.data(), event.cookie, cookie.size());
    return cookie;
}

const char* sWho(QELProxyDirection direction)
{
    return direction == kQELProxyDirection_FromClient ? "the client" : "the peer";
}

} // namespace

QELError AnswerIMDirectConnectPort(Connection& connection, QELProxyEvent& event)
{
    QELProxyIMDirectConnectEvent& proposal = event.data.imDirectConnect;
    if (proposal.direction != kQELProxyDirection_FromClient) {
        connection.log(LogLevel::Standard,
                       "the peer proposes a direct connection: the client's connection to it "
                       "comes through the door");
        return kQELError_NoErr;
    }
    const u16 clientPort = proposal.port;
    std::string error = "no peer listeners on this connection";
    PeerConnections* peers = connection.settings().peers;
    const u16 port = peers != nullptr ? peers->listenForProposal(sCookie(proposal),
                                                                 proposal.address, clientPort,
                                                                 error)
                                      : 0;
    if (port == 0) {
        // A non-zero answer would end the main connection for a file
        // proposal: the proposal goes on with the client's own port.
        proposal.port = htons(clientPort);
        connection.log(LogLevel::Standard,
                       "the client proposes a direct connection at %s: %s; that connection will "
                       "not pass the proxy",
                       FormatEndpoint(proposal.address, clientPort).c_str(), error.c_str());
        return kQELError_NoErr;
    }
    proposal.port = htons(port);
    connection.log(LogLevel::Standard,
                   "the client proposes a direct connection at %s: the peer is pointed at %s",
                   FormatEndpoint(proposal.address, clientPort).c_str(),
                   FormatEndpoint(proposal.address, port).c_str());
    return kQELError_NoErr;
}

QELError AnswerIMDirectConnectAccept(Connection& connection, QELProxyEvent& event)
{
    connection.log(LogLevel::Standard, "%s accepted a direct connection",
                   sWho(event.data.imDirectConnect.direction));
    return kQELError_NoErr;
}

QELError AnswerIMDirectConnectCancel(Connection& connection, QELProxyEvent& event)
{
    const QELProxyIMDirectConnectEvent& cancel = event.data.imDirectConnect;
    PeerConnections* peers = connection.settings().peers;
    const bool closed = peers != nullptr && peers->cancelProposal(sCookie(cancel));
    connection.log(LogLevel::Standard, "%s cancelled a direct connection%s", sWho(cancel.direction),
                   closed ? ": its listener is closed" : "");
    return kQELError_NoErr;
}

QELError AnswerIMDirectConnectPacket(Connection& connection, QELProxyEvent&)
{
    connection.log(LogLevel::Debug, "direct-IM packet forwarded");
    return kQELError_NoErr;
}

QELError AnswerIMRendezvous(Connection& connection, QELProxyEvent& event)
{
    const QELProxyIMRendezvousEvent& rendezvous = event.data.imRendezvous;
    PeerConnections* peers = connection.settings().peers;
    if (peers != nullptr)
        peers->noteRendezvousPeer(rendezvous.peerAddress, rendezvous.peerPort);
    connection.log(LogLevel::Standard, "rendezvous: the peer reported %s",
                   FormatEndpoint(rendezvous.peerAddress, rendezvous.peerPort).c_str());
    return kQELError_NoErr;
}

} // namespace qelhost
