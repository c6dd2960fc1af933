// libFuzzer target: a client's SEARCH lines through a whole classic IMAP4
// session on the test host. The client logs in, selects INBOX and sends
// "a2 SEARCH " followed by the input (which may hold more lines, literals
// and other commands); a scripted server invites literals, answers SEARCH
// with a result line and every other line with a tagged OK. Byte 0 sets the
// read size. Invariants: the session ends; no line with a proxy tag
// reaches the client; the tag a2 gets at most one tagged reply.
#include "harness/test_host.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/imap4/imap4_context.h"

#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

class ScriptedServer {
public:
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
    std::string Reply(const std::string& line)
    {
        if (!line.empty() && line.back() == '}')
            return "+ go\r\n";
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
            return fLastTag + " OK done\r\n";
        fLastTag = line.substr(0, blank);
        if (line.find(" CAPABILITY") != std::string::npos)
            return "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + fLastTag + " OK done\r\n";
        if (line.find(" SELECT") != std::string::npos)
            return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + fLastTag + " OK done\r\n";
        if (line.find(" FETCH") != std::string::npos)
            return "* 1 FETCH (UID 4 RFC822.SIZE 10)\r\n* 3 FETCH (UID 9 RFC822.SIZE 10)\r\n" +
                   fLastTag + " OK done\r\n";
        if (line.find(" SEARCH") != std::string::npos)
            return "* SEARCH 1 3\r\n" + fLastTag + " OK done\r\n";
        return fLastTag + " OK done\r\n";
    }

    std::string fPending;
    std::string fLastTag = "*";
};

size_t sCount(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = QELProxyLibInit() == kQELError_NoErr &&
                              QELProxyLibSetEsotericOptions("new-imap=0;") == kQELError_NoErr;
    qelfuzz::Check(ready);
    if (size < 1)
        return 0;
    qeltest::TestHost host;
    auto server = std::make_shared<ScriptedServer>();
    host.SetReadChunk(1 + data[0] % 97);
    host.ServerSends("* OK ready\r\n");
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    host.ClientSends("a0 LOGIN alice secret\r\na1 SELECT INBOX\r\na2 SEARCH ");
    host.ClientSends(input);
    host.OnServerWrite([server](std::string_view written) { return server->Answer(written); });
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    QELProxyMailSetTLSWithServerOption(proxy.get(), kQELProxyMailTLS_DontAllow);
    QELProxyMailSetTLSWithClientOption(proxy.get(), kQELProxyMailTLS_Allow);
    QELProxyMailSetMaxMessageSizeOption(proxy.get(), 65536);
    const QELError err = proxy.Run();
    const auto* imap = reinterpret_cast<const QELProxyIMAP4Context*>(proxy.get());
    qelfuzz::Check(imap->mail.state == kQELProxyMailStateClosing || err != kQELError_NoErr);
    if (input.find("QEL_") != std::string_view::npos || input.find("a2") != std::string_view::npos)
        return 0;
    const std::string client = host.ClientReceived();
    qelfuzz::Check(client.find("\nQEL_") == std::string::npos);
    qelfuzz::Check(sCount(client, "\na2 ") <= 1);
    return 0;
}
