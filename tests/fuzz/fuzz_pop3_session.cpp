// libFuzzer target: whole POP3 sessions through the test host, with the
// client's bytes and the server's bytes (greeting, STLS reply, CAPA and
// AUTH listings, login replies, all in one stream) taken from the input.
// Input: byte 0 the TLS options, bytes 1-2 the client's share, byte 3 the
// read size; the rest is the client's bytes, then the server's. Every
// session ends when the input is used up, since each command consumes
// client bytes. Invariants: the loop ends closed or with a failed reply; a
// server leg without TLS allowed never sees STLS; the session names a user
// exactly while a captured login is kept.
#include "harness/test_host.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/pop3/pop3_context.h"

#include <algorithm>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = QELProxyLibInit() == kQELError_NoErr;
    qelfuzz::Check(ready);
    if (size < 4)
        return 0;
    const u8 tlsServer = static_cast<u8>(1 + data[0] % 3);
    const u8 tlsClient = static_cast<u8>(1 + (data[0] / 3) % 3);
    const bool gateway = data[0] & 0x80;
    const size_t clientLength = std::min<size_t>(data[1] | (size_t{data[2]} << 8), size - 4);
    const std::string input(reinterpret_cast<const char*>(data) + 4, size - 4);

    qeltest::TestHost host;
    host.SetReadChunk(1 + data[3] % 97);
    host.ClientSends(std::string_view(input).substr(0, clientLength));
    host.ServerSends(std::string_view(input).substr(clientLength));
    host.OnEvent(kQELProxyEvent_ServerConnected, [gateway](QELProxyEvent& event) {
        event.data.serverConnected.serverIsGateway &= gateway ? 1 : 0;
        return QELError{0};
    });
    host.OnEvent(kQELProxyEvent_RequestCookie, [](QELProxyEvent& event) {
        return QELProxyMailRequestCookieEventSetCookie(&event, reinterpret_cast<const u8*>("c"),
                                                       1);
    });
    qeltest::HostedContext proxy(host, kQELProxyService_POP3);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    QELProxyMailSetServerIdentityOption(proxy.get(), 0x7F000001, 110);
    QELProxyMailSetTLSWithServerOption(proxy.get(), tlsServer);
    QELProxyMailSetTLSWithClientOption(proxy.get(), tlsClient);
    QELProxyMailSetMaxMessageSizeOption(proxy.get(), 65536);
    const QELError err = proxy.Run();

    const auto* pop3 = reinterpret_cast<const QELProxyPOP3Context*>(proxy.get());
    qelfuzz::Check(pop3->mail.state == kQELProxyMailStateClosing || err != kQELError_NoErr);
    qelfuzz::Check(tlsServer != kQELProxyMailTLS_DontAllow ||
                   host.ServerReceived().rfind("STLS\r\n", 0) != 0);
    qelfuzz::Check((pop3->mechanism != 0) == (pop3->mail.userName != nullptr));
    return 0;
}
