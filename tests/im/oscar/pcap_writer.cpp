#include "im/oscar/pcap_writer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/text/byte_order.h"
#include "support/external_tool.h"

namespace oscartest {

namespace {

void sPut16(std::string& out, u16 value)
{
    u8 bytes[2];
    QELUInt16ToEndian(value, 0, bytes);
    out.append(reinterpret_cast<char*>(bytes), 2);
}

void sPut32(std::string& out, u32 value)
{
    u8 bytes[4];
    QELUInt32ToEndian(value, 0, bytes);
    out.append(reinterpret_cast<char*>(bytes), 4);
}

// pcap's own headers are in the writer's byte order (little-endian here).
void sPutLE32(std::string& out, u32 value)
{
    u8 bytes[4];
    QELUInt32ToEndian(value, 1, bytes);
    out.append(reinterpret_cast<char*>(bytes), 4);
}

u16 sChecksum(const std::string& header)
{
    u32 sum = 0;
    for (size_t i = 0; i + 1 < header.size(); i += 2)
        sum += QELEndianToUInt16(0, reinterpret_cast<const u8*>(header.data()) + i);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<u16>(~sum);
}

} // namespace

void PcapWriter::Add(const std::string& payload, bool fromClient)
{
    const u16 clientPort = 40000;
    u32& sequence = fromClient ? fClientSequence : fServerSequence;
    std::string tcp;
    sPut16(tcp, fromClient ? clientPort : 5190);
    sPut16(tcp, fromClient ? 5190 : clientPort);
    sPut32(tcp, sequence);
    sPut32(tcp, fromClient ? fServerSequence : fClientSequence);
    tcp += static_cast<char>(5 << 4);
    tcp += static_cast<char>(0x18); // PSH, ACK
    sPut16(tcp, 0xFFFF);
    sPut16(tcp, 0); // checksum: not verified by readers by default
    sPut16(tcp, 0);
    sequence += static_cast<u32>(payload.size());
    std::string ip;
    ip += static_cast<char>(0x45);
    ip += '\0';
    sPut16(ip, static_cast<u16>(20 + tcp.size() + payload.size()));
    sPut16(ip, static_cast<u16>(fPackets.size() + 1));
    sPut16(ip, 0);
    ip += static_cast<char>(64);
    ip += static_cast<char>(6);
    sPut16(ip, 0);
    const std::string client("\x7f\x00\x00\x01", 4);
    const std::string server("\x7f\x00\x00\x02", 4);
    ip += fromClient ? client + server : server + client;
    const u16 checksum = sChecksum(ip);
    ip[10] = static_cast<char>(checksum >> 8);
    ip[11] = static_cast<char>(checksum & 0xFF);
    const std::string ethernet = std::string(6, '\x02') + std::string(6, '\x04') + "\x08" + std::string(1, '\0');
    fPackets.push_back(ethernet + ip + tcp + payload);
}

std::string PcapWriter::File() const
{
    std::string file;
    sPutLE32(file, 0xA1B2C3D4u);
    file += std::string("\x02\x00\x04\x00", 4); // version 2.4
    sPutLE32(file, 0);
    sPutLE32(file, 0);
    sPutLE32(file, 65535);
    sPutLE32(file, 1); // Ethernet
    u32 second = 1;
    for (const std::string& packet : fPackets) {
        sPutLE32(file, second++);
        sPutLE32(file, 0);
        sPutLE32(file, static_cast<u32>(packet.size()));
        sPutLE32(file, static_cast<u32>(packet.size()));
        file += packet;
    }
    return file;
}

std::string TsharkVerbose(const PcapWriter& pcap)
{
    qeltest::TempDir directory;
    EXPECT_FALSE(directory.Path().empty());
    const std::string path = directory.File("capture.pcap");
    {
        std::ofstream file(path, std::ios::binary);
        const std::string bytes = pcap.File();
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string output;
    const int status = qeltest::RunTool("tshark -n -r '" + path + "' -V -d tcp.port==5190,aim 2>&1", "", output);
    EXPECT_EQ(status, 0) << output;
    return output;
}

} // namespace oscartest
