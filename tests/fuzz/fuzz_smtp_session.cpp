// libFuzzer target: a whole SMTP session through the in-process host, with
// the client's bytes and the server's replies both taken from the input.
// Layout: one byte of options (bits 0-1 TLS with the client, 2-3 the AUTH
// policy, 4 a gateway's greeting, 5 no built-in greeting), two bytes that
// split the rest into the server's bytes and the client's. The session ends
// when the client's bytes are used up, so its steps are bounded by the
// input. Invariants: the filter returns, the context is freed cleanly, and
// every byte sent to the client is a whole line.
#include "harness/test_host.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // Started once for the whole run, as the other targets do.
    static const bool started = QELProxyLibInit() == 0;
    qelfuzz::Check(started);
    const u8 options = data[0];
    const size_t rest = size - 3;
    const size_t split = rest == 0 ? 0 : (data[1] | (size_t{data[2]} << 8)) % (rest + 1);
    const char* bytes = reinterpret_cast<const char*>(data + 3);
    std::string server;
    if (!(options & 0x20))
        server = options & 0x10 ? "220 gw.test QEL Tesserand service ready\r\n"
                                : "220 fuzz.test ESMTP\r\n";
    server.append(bytes, split);
    {
        qeltest::TestHost host;
        host.ServerSends(server);
        host.ClientSends(std::string_view(bytes + split, rest - split));
        qeltest::HostedContext proxy(host, kQELProxyService_SMTP);
        qelfuzz::Check(proxy.created() == 0);
        QELProxyMailSetTLSWithClientOption(proxy.get(), 1 + (options & 3) % 3);
        QELProxySMTPSetAuthOption(proxy.get(), 1 + ((options >> 2) & 3));
        proxy.Run();
        const std::string sent = host.ClientReceived();
        qelfuzz::Check(sent.empty() || sent.size() >= 2);
        qelfuzz::Check(sent.empty() || sent.compare(sent.size() - 2, 2, "\r\n") == 0);
    }
    return 0;
}
