// libFuzzer target: a server's ENVELOPE, BODY or BODYSTRUCTURE item walked at
// the server cursor of an IMAP4b session of the test host.
// Input: byte 0 chooses the walker (bit 0 envelope, bit 1 extension data)
// and the form (bit 4 less-regex); byte 1 the read size; the rest is what
// the server sends from the item on.
// Invariants: the cursor never passes the data; nothing reaches either peer;
// the encoded flag is 0 or 1; nesting and standing loops end in bounded
// time; no crash or leak.
#include "harness/test_host.h"
#include "imap/fetch/structure_walkers.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_proxy.h"

#include <string>

#include "fuzz_support.h"

namespace {

QELError sQuiet(QELProxyEvent* /*event*/, void* /*user*/)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxyLibSetLoggingEventHandler(&sQuiet, nullptr);
        return QELProxyLibInit() == kQELError_NoErr;
    }();
    qelfuzz::Check(ready);
    if (size < 2)
        return 0;
    QELProxyLibSetEsotericOptions((data[0] & 0x10) != 0 ? "less-regex=1" : "less-regex=0");

    qeltest::TestHost host;
    host.SetReadChunk(1 + data[1] % 61);
    host.ServerSends(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4b);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(proxy.get());

    u8 encoded = 0;
    if ((data[0] & 1) != 0)
        QELProxyNewIMAP4MatchEnvelopeMsgAtt(imap);
    else
        QELProxyIMAP4MatchBodyMsgAtt(imap, (data[0] & 2) != 0 ? 1 : 0, &encoded);
    qelfuzz::Check(encoded <= 1);
    const QELProxyData* window = imap->mail.serverData;
    qelfuzz::Check(window == nullptr || window->cursor <= window->dataLength);
    qelfuzz::Check(host.ClientReceived().empty() && host.ServerReceived().empty());
    return 0;
}
