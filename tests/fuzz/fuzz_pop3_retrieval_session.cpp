// libFuzzer target: a POP3 session after a fixed login, with the server's
// listing (STAT, UIDL, LIST) and its RETR answers taken from the input, and
// the client's commands picked from the list commands by input bytes.
// Input: byte 0 the read size, byte 1 how many commands, then one byte per
// command, then the server's bytes after its login replies. Invariants: the
// session ends closed or with a failed reply, and once the context is freed
// it holds no cached message: a mailbox emptied of its unlocked messages
// keeps none of the session's.
#include "harness/test_host.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/pop3/pop3_context.h"

#include <algorithm>
#include <memory>
#include <string>

#include "fuzz_support.h"

namespace {

const char* const kCommands[] = {"STAT\r\n", "LIST\r\n", "LIST 1\r\n", "UIDL\r\n", "UIDL 2\r\n",
                                 "RETR 1\r\n", "RETR 2\r\n", "TOP 1 0\r\n", "TOP 2 3\r\n",
                                 "DELE 1\r\n", "RSET\r\n", "NOOP\r\n"};
const u8 kUser[] = {'b', 'o', 'b'};
const u8 kInbox[] = {'I', 'N', 'B', 'O', 'X'};

// Whether the user's mailbox still holds a message nobody should hold.
bool sHeldAfterFree()
{
    qeltest::TestHost host;
    qeltest::HostedContext probe(host, kQELProxyService_MsgWorkOnly);
    QELProxyMailSetServerIdentityOption(probe.get(), 0x7F000001, 110);
    QELProxyMailCacheDeleteMessagesInMailbox(probe.get(), kUser, 3, kInbox, 5, 1);
    QELIOVec* data = QELNewIOVec();
    QELProxyMailCacheMessage* marker = nullptr;
    const QELError err = QELProxyMailCacheAddAndLockMessage(
        probe.get(), kUser, 3, kInbox, 5, 1, reinterpret_cast<const u8*>("probe"), 5, data, 0, 0,
        &marker);
    QELFreeIOVec(data);
    const bool held = err == kQELError_NoErr && marker->mailbox->messageCount != 1;
    QELProxyMailCacheUnlockMessage(marker);
    QELProxyMailCacheDeleteMessagesInMailbox(probe.get(), kUser, 3, kInbox, 5, 0);
    return held;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = QELProxyLibInit() == kQELError_NoErr;
    qelfuzz::Check(ready);
    if (size < 2)
        return 0;
    const size_t count = std::min<size_t>(data[1] % 16, size - 2);
    std::string client = "USER bob\r\nPASS pw\r\n";
    for (size_t i = 0; i < count; ++i)
        client += kCommands[data[2 + i] % std::size(kCommands)];
    client += "QUIT\r\n";
    const std::string server = "+OK ready\r\n+OK\r\n+OK\r\n" +
                               std::string(reinterpret_cast<const char*>(data) + 2 + count,
                                           size - 2 - count);
    {
        qeltest::TestHost host;
        host.SetReadChunk(1 + data[0] % 97);
        host.ClientSends(client);
        host.ServerSends(server);
        qeltest::HostedContext proxy(host, kQELProxyService_POP3);
        qelfuzz::Check(proxy.created() == kQELError_NoErr);
        QELProxyMailSetServerIdentityOption(proxy.get(), 0x7F000001, 110);
        QELProxyMailSetTLSWithServerOption(proxy.get(), kQELProxyMailTLS_DontAllow);
        QELProxyMailSetMaxMessageSizeOption(proxy.get(), 65536);
        const QELError err = proxy.Run();
        const auto* pop3 = reinterpret_cast<const QELProxyPOP3Context*>(proxy.get());
        qelfuzz::Check(pop3->mail.state == kQELProxyMailStateClosing || err != kQELError_NoErr);
    }
    qelfuzz::Check(!sHeldAfterFree());
    return 0;
}
