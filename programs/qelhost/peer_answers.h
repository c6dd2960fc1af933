// The answers to the direct-connection events of the OSCAR rows: the port
// of a client's proposal (0x208), accept (0x209), cancel (0x20A), a
// direct-IM packet (0x20B) and the rendezvous address (0x20D).
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

// Direction 1 (the client's proposal): a listener for the peer, its port
// answered in network order; where none can be opened, the client's own
// port in network order, so the proposal keeps it (logged: that connection
// will not pass the proxy). Direction 3 (the peer's proposal) is logged.
QELError AnswerIMDirectConnectPort(Connection& connection, QELProxyEvent& event);
QELError AnswerIMDirectConnectAccept(Connection& connection, QELProxyEvent& event);
// Closes the proposal's listener when it still waits for its connection.
QELError AnswerIMDirectConnectCancel(Connection& connection, QELProxyEvent& event);
// Answered 0: the packet is forwarded.
QELError AnswerIMDirectConnectPacket(Connection& connection, QELProxyEvent& event);
// The peer address the rendezvous port's connections are joined to.
QELError AnswerIMRendezvous(Connection& connection, QELProxyEvent& event);

} // namespace qelhost
