// libFuzzer target: whole classic IMAP4 sessions through the test host, the
// client's bytes (command lines, literals, "{n+}" headers, SASL answers)
// taken from the input, against a scripted server that answers every line:
// a literal header with a continuation, AUTHENTICATE with a challenge, its
// own CAPABILITY and SELECT with their untagged data, any other command
// with a tagged OK or NO that the input's mood bits choose.
// Input: byte 0 the TLS options and the gateway claim, byte 1 the read size,
// bytes 2-3 the mood bits; the rest is the client's bytes. Every session
// ends when the client's bytes are used up. Invariants: the loop ends
// closed or with a failed reply; unless the client itself wrote "QEL_", no
// line with a proxy tag reaches the client, and a server leg without TLS
// allowed never sees a STARTTLS under such a tag.
#include "harness/test_host.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/imap4/imap4_context.h"

#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

constexpr char kGreeting[] = "* OK ready\r\n";
constexpr char kGatewayGreeting[] = "* OK QEL Tesserand IMAP4rev1 service ready\r\n";

// The server's side: replies to each complete line the proxy sends.
class ScriptedServer {
public:
    explicit ScriptedServer(u16 mood) : fMood(mood) {}

    std::string Answer(std::string_view written)
    {
        fPending.append(written);
        std::string replies;
        for (size_t end; (end = fPending.find("\r\n")) != std::string::npos;) {
            replies += Reply(fPending.substr(0, end));
            fPending.erase(0, end + 2);
        }
        return replies;
    }

private:
    static bool sHas(const std::string& line, std::string_view word)
    {
        return line.find(word) != std::string::npos;
    }

    std::string Reply(const std::string& line)
    {
        // A literal's header: the server invites its bytes.
        if (!line.empty() && line.back() == '}')
            return "+ go\r\n";
        const size_t blank = line.find(' ');
        // A line without a blank answers a challenge: the exchange ends.
        if (blank == std::string::npos)
            return Tagged(fLastTag);
        fLastTag = line.substr(0, blank);
        if (sHas(line, " CAPABILITY"))
            return "* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN AUTH=LOGIN AUTH=CRAM-MD5 "
                   "AUTH=NTLM AUTH=MSN\r\n" +
                   fLastTag + " OK done\r\n";
        if (sHas(line, " AUTHENTICATE") && line.find(' ', line.find(" AUTHENTICATE") + 13) ==
                                                std::string::npos)
            return "+ PDEyMz4=\r\n";
        if (sHas(line, " SELECT") || sHas(line, " EXAMINE"))
            return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + Tagged(fLastTag);
        if (sHas(line, " OVID"))
            return fLastTag + " OK c00kie\r\n";
        if (sHas(line, " LOGOUT"))
            return "* BYE bye\r\n" + fLastTag + " OK done\r\n";
        return Tagged(fLastTag);
    }

    std::string Tagged(const std::string& tag)
    {
        const bool ok = (fMood >> (fCount++ % 16) & 1) == 0;
        return tag + (ok ? " OK done\r\n" : " NO refused\r\n");
    }

    u16 fMood;
    u32 fCount = 0;
    std::string fPending;
    std::string fLastTag = "*";
};

bool sLineStartsWith(const std::string& bytes, const std::string& start)
{
    return bytes.rfind(start, 0) == 0 || bytes.find("\n" + start) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = QELProxyLibInit() == kQELError_NoErr &&
                              QELProxyLibSetEsotericOptions("new-imap=0;") == kQELError_NoErr;
    qelfuzz::Check(ready);
    if (size < 4)
        return 0;
    const u8 tlsServer = static_cast<u8>(1 + data[0] % 3);
    const u8 tlsClient = static_cast<u8>(1 + (data[0] / 3) % 3);
    const bool gateway = data[0] & 0x80;
    const u16 mood = static_cast<u16>(data[2] | (data[3] << 8));

    qeltest::TestHost host;
    auto server = std::make_shared<ScriptedServer>(mood);
    host.SetReadChunk(1 + data[1] % 97);
    host.ServerSends(gateway ? kGatewayGreeting : kGreeting);
    const std::string_view client(reinterpret_cast<const char*>(data) + 4, size - 4);
    host.ClientSends(client);
    host.OnServerWrite([server](std::string_view written) { return server->Answer(written); });
    host.OnEvent(kQELProxyEvent_RequestCookie, [](QELProxyEvent& event) {
        return QELProxyMailRequestCookieEventSetCookie(&event, reinterpret_cast<const u8*>("c"),
                                                       1);
    });
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    QELProxyMailSetServerIdentityOption(proxy.get(), 0x7F000001, 143);
    QELProxyMailSetTLSWithServerOption(proxy.get(), tlsServer);
    QELProxyMailSetTLSWithClientOption(proxy.get(), tlsClient);
    QELProxyMailSetMaxMessageSizeOption(proxy.get(), 65536);
    const QELError err = proxy.Run();

    const auto* imap = reinterpret_cast<const QELProxyIMAP4Context*>(proxy.get());
    qelfuzz::Check(imap->mail.state == kQELProxyMailStateClosing || err != kQELError_NoErr);
    if (client.find("QEL_") != std::string_view::npos)
        return 0;
    qelfuzz::Check(!sLineStartsWith(host.ClientReceived(), "QEL_"));
    const std::string atServer = host.ServerReceived();
    for (size_t at = atServer.find("STARTTLS"); at != std::string::npos;
         at = atServer.find("STARTTLS", at + 1)) {
        const size_t start = atServer.rfind('\n', at);
        const std::string_view line =
            std::string_view(atServer).substr(start == std::string::npos ? 0 : start + 1);
        qelfuzz::Check(tlsServer != kQELProxyMailTLS_DontAllow || line.rfind("QEL_", 0) != 0);
    }
    return 0;
}
