// libFuzzer target: the DATA road of an SMTP session through the in-process
// host. Layout: one byte of options (bit 0 action 1 instead of 3, bit 1 the
// two recipients share a group key, bit 2 a keep-alive NOOP before every
// line), two bytes that split the rest into the message and the server's
// replies. From the proxy's RSET at DATA on, the server answers each command
// and each end of data with the next reply of the input (replies end at
// 0xFF, lines at LF, each line's first byte chooses its class 2xx-5xx, the
// rest is printable text), and "250 ok" once they are used up.
// Invariants: the client hears exactly one final reply after the 354, and
// every message the server takes has only CR LF line ends and one end of
// data, at its end.
#include <string>
#include <vector>

#include "harness/test_host.h"
#include "mailproxy/smtp/smtp_context.h"

#include "fuzz_support.h"

#include <cstdio>
// Names the invariant that failed before the abort.
#define QEL_DATA_CHECK(x) \
    do { \
        if (!(x)) { \
            std::fprintf(stderr, "check failed: %s\n", #x); \
            qelfuzz::Check(false); \
        } \
    } while (0)

namespace {

std::vector<std::string> sReplies(const u8* bytes, size_t length)
{
    std::vector<std::string> replies;
    std::vector<std::string> lines(1);
    auto close = [&] {
        std::string reply;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const char code = static_cast<char>('2' + (line.empty() ? 0 : static_cast<u8>(line[0]) % 4));
            reply += std::string(1, code) + "50" + (i + 1 < lines.size() ? "-" : " ");
            for (size_t at = 1; at < line.size(); ++at)
                reply += static_cast<char>(' ' + static_cast<u8>(line[at]) % 95);
            reply += "\r\n";
        }
        replies.push_back(reply);
        lines.assign(1, std::string());
    };
    for (size_t at = 0; at < length; ++at) {
        if (bytes[at] == 0xFF)
            close();
        else if (bytes[at] == '\n')
            lines.emplace_back();
        else
            lines.back() += static_cast<char>(bytes[at]);
    }
    if (length > 0)
        close();
    return replies;
}

struct Server {
    std::vector<std::string> replies;
    size_t next = 0;
    bool answering = false; // from the proxy's RSET at DATA on
    bool inData = false;
    std::string data;
    std::vector<std::string> messages;

    std::string Next()
    {
        return next < replies.size() ? replies[next++] : std::string("250 ok\r\n");
    }
    std::string Respond(std::string_view written)
    {
        if (inData) {
            data.append(written);
            if (data != ".\r\n" && (data.size() < 5 || data.compare(data.size() - 5, 5, "\r\n.\r\n") != 0))
                return {};
            inData = false;
            messages.push_back(std::move(data));
            data.clear();
            return Next();
        }
        if (written.substr(0, 5) == "EHLO ")
            return "250-fuzz.test\r\n250 8BITMIME\r\n";
        if (written == "RSET\r\n")
            answering = true;
        if (!answering)
            return "250 ok\r\n";
        std::string reply = Next();
        if (written == "DATA\r\n" && reply[0] == '3')
            inData = true;
        return reply;
    }
};

void sCheckMessage(const std::string& message)
{
    for (size_t at = 0; at < message.size(); ++at) {
        if (message[at] == '\n')
            QEL_DATA_CHECK(at > 0 && message[at - 1] == '\r');
        if (message[at] == '\r')
            QEL_DATA_CHECK(at + 1 < message.size() && message[at + 1] == '\n');
    }
    const size_t end = message.find("\r\n.\r\n");
    QEL_DATA_CHECK(message == ".\r\n" || end == message.size() - 5);
}

// Final reply lines the client heard after the 354.
size_t sFinalReplies(const std::string& client)
{
    const size_t start = client.find("354 Start mail input");
    if (start == std::string::npos)
        return 0;
    size_t finals = 0;
    for (size_t at = client.find("\r\n", start) + 2; at + 3 < client.size();) {
        if (client[at + 3] == ' ')
            ++finals;
        const size_t end = client.find("\r\n", at);
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return finals;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const bool started = QELProxyLibInit() == 0;
    QEL_DATA_CHECK(started);
    const u8 options = data[0];
    const size_t rest = size - 3;
    const size_t split = rest == 0 ? 0 : (data[1] | (size_t{data[2]} << 8)) % (rest + 1);
    std::string message(reinterpret_cast<const char*>(data + 3), split);
    if (!message.empty() && (message.size() < 2 || message.compare(message.size() - 2, 2, "\r\n") != 0))
        message += "\r\n";
    // The message's own end line would end DATA early: the rest would be
    // read as commands, each with its own reply.
    if (message.rfind(".\r\n", 0) == 0 || message.find("\r\n.\r\n") != std::string::npos)
        return 0;
    Server server;
    server.replies = sReplies(data + 3 + split, rest - split);
    {
        qeltest::TestHost host;
        host.ServerSends("220 fuzz.test ESMTP\r\n");
        std::string client = "EHLO c.test\r\nMAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.net>\r\n"
                             "RCPT TO:<c@example.net>\r\nDATA\r\n" + message;
        host.ClientSends(client + ".\r\n");
        host.OnServerWrite([&server](std::string_view written) { return server.Respond(written); });
        host.OnEvent(kQELProxyEvent_ProcessMessage, [options](QELProxyEvent& event) {
            QELProxyMailProcessMessageOptions chosen;
            QELProxyMailInitProcessMessageOptions(&chosen);
            chosen.action = options & 1 ? 1 : 3;
            const u32 group = options & 2 ? 7 : 0;
            QELError err = 0;
            for (u32 index = 0; index < 2 && err == 0; ++index)
                err = QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&event, index, group, &chosen);
            QEL_DATA_CHECK(err == 0);
            return QELError{0};
        });
        qeltest::HostedContext proxy(host, kQELProxyService_SMTP);
        QEL_DATA_CHECK(proxy.created() == 0);
        QELProxyMailSetMaxMessageSizeOption(proxy.get(), 65536);
        if (options & 4)
            QELProxySMTPSetKeepAlivePacketFrequency(proxy.get(), 1);
        proxy.Run();
        for (const std::string& delivered : server.messages)
            sCheckMessage(delivered);
        const std::string heard = host.ClientReceived();
        if (heard.find("354 Start mail input") != std::string::npos)
            QEL_DATA_CHECK(sFinalReplies(heard) == 1);
    }
    return 0;
}
