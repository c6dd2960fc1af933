// A minimal pcap writer for tests: each payload becomes one Ethernet/IPv4/TCP
// packet of a connection between a client port and the OSCAR port 5190, with
// consecutive sequence numbers per direction, so that a packet dissector can
// read what the proxy wrote.
#pragma once

#include <string>
#include <vector>

#include "QELtypes.h"

namespace oscartest {

class PcapWriter {
public:
    // A payload sent by the client to port 5190, or by the server to the client.
    void FromClient(const std::string& payload) { Add(payload, true); }
    void FromServer(const std::string& payload) { Add(payload, false); }
    // The whole capture file.
    std::string File() const;

private:
    void Add(const std::string& payload, bool fromClient);
    std::vector<std::string> fPackets;
    u32 fClientSequence = 1000;
    u32 fServerSequence = 5000;
};

// tshark's verbose reading of the capture, port 5190 decoded as OSCAR (a
// failed run is recorded as a test failure).
std::string TsharkVerbose(const PcapWriter& pcap);

} // namespace oscartest
