// A replay record played against Postfix's smtp-sink: the record is made on
// the process-message event of a scripted session, then played on a fresh
// context whose events a small socket-backed host answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "integration/kit/kit.h"
#include "mailproxy/mail_fixture.h"
#include "mailproxy/smtp/smtp_session.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 10000;

// The host of a replay: the server side is a socket, the client side is
// absent (writes toward it are kept and dropped, reads see it closed).
struct SocketHost {
    int server = -1;
    std::string toClient;
    std::vector<u32> events;

    static QELError Handler(QELProxyEvent* event, void* user)
    {
        return static_cast<SocketHost*>(user)->Handle(*event);
    }

    bool Readable(u32 timeout) const
    {
        pollfd entry{server, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(std::min<u32>(timeout, kWaitMs))) > 0;
    }

    QELError Handle(QELProxyEvent& event)
    {
        events.push_back(event.type);
        switch (event.type) {
        case kQELProxyEvent_Read: {
            QELProxyReadEvent& read = event.data.read;
            if (read.direction != kQELProxyDirection_FromServer)
                return QELProxyReadEventSetBufferSize(&event, 0);
            if (!Readable(kWaitMs))
                return kQELError_ReadFailed;
            const ssize_t got = ::recv(server, read.buffer, read.capacity, 0);
            return got < 0 ? kQELError_ReadFailed
                           : QELProxyReadEventSetBufferSize(&event, static_cast<u32>(got));
        }
        case kQELProxyEvent_Write:
            for (u32 i = 0; i < event.data.write.bufferCount; ++i) {
                const std::string_view bytes(
                    reinterpret_cast<const char*>(QELProxyPeekWriteEventBuffer(&event, i)),
                    QELProxyGetWriteEventBufferLength(&event, i));
                if (event.data.write.direction == kQELProxyDirection_ToClient)
                    toClient.append(bytes);
                else if (!qelkit::SendAll(server, bytes))
                    return kQELError_WriteFailed;
            }
            return 0;
        case kQELProxyEvent_Select:
            event.data.select.clientReadable = 0;
            event.data.select.serverReadable = Readable(event.data.select.timeout) ? 1 : 0;
            return 0;
        case kQELProxyEvent_ProcessMessage:
            event.data.processMessage.options.action = 3;
            return 0;
        default:
            return 0;
        }
    }
};

class SMTPReplayInterop : public MailLayerTest {};

// The record made for carol on event 54 of a scripted session.
std::vector<u8> RecordForCarol(const std::string& message)
{
    smtptest::ScriptedSession session;
    std::vector<u8> record;
    session.host.OnEvent(kQELProxyEvent_ProcessMessage, [&](QELProxyEvent& event) {
        u8* block = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELProxySMTPProcessMessageEventCreateReplayMessageForRecipient(&event, 1, &block, &length), 0);
        record.assign(block, block + length);
        QELFreeData(block);
        event.data.processMessage.options.action = 3;
        return QELError{0};
    });
    EXPECT_EQ(session.Run("EHLO c.test\r\nMAIL FROM:<alice@example.org> SIZE=40\r\n"
                          "RCPT TO:<bob@example.net>\r\nRCPT TO:<carol@example.net> NOTIFY=NEVER\r\n"
                          "DATA\r\n" + message + ".\r\n"),
              0);
    return record;
}

// The sink's dump that holds `last`, waited for (bounded).
std::string Dump(const std::string& folder, const std::string& last)
{
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string text = qelkit::ReadFile(entry.path().string());
            if (text.find(last) != std::string::npos)
                return text;
        }
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

TEST_F(SMTPReplayInterop, RecordIsDeliveredToARealServer)
{
    QEL_REQUIRE_PROGRAMS("/usr/sbin/smtp-sink");
    const std::string message = "Subject: replayed\r\n\r\nfirst line\r\n.dotted line\r\nlast line\r\n";
    const std::vector<u8> record = RecordForCarol(message);
    ASSERT_FALSE(record.empty());

    qeltest::TempDir dir;
    const std::string dumps = dir.File("dumps");
    // The sink writes its dumps as nobody.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::create_directory(dumps);
    std::filesystem::permissions(dumps, std::filesystem::perms::all);
    const int port = qelkit::FreePort();
    qelkit::PeerProcess sink({"/usr/sbin/smtp-sink", "-u", "nobody", "-d", dumps + "/%M.",
                              "127.0.0.1:" + std::to_string(port), "10"},
                             dir.File("sink.out"));
    ASSERT_TRUE(sink.waitForPort(port));
    qelhost::UniqueFd server = qelkit::ConnectTo(port);
    ASSERT_TRUE(server.valid());

    SocketHost host;
    host.server = server.get();
    QELContext* sdk = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &sdk), 0);
    QELProxyContextRef proxy = nullptr;
    ASSERT_EQ(QELProxyNewContext(sdk, kQELProxyService_SMTP, &SocketHost::Handler, &host, &proxy), 0);
    EXPECT_EQ(QELProxyMailSetHostNameOption(proxy, "proxy.test"), 0);
    EXPECT_EQ(QELProxySMTPReplayMessage(proxy, record.data(), static_cast<u32>(record.size())), 0);
    QELProxyFreeContext(proxy);
    QELFreeContext(sdk);

    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.front(), u32{kQELProxyEvent_BeginStream});
    EXPECT_EQ(host.events.back(), u32{kQELProxyEvent_EndStream});
    EXPECT_EQ(host.toClient.rfind("220 proxy.test QEL Tesserand service ready", 0), 0u) << host.toClient;
    EXPECT_NE(host.toClient.find("\r\n250 Requested mail action OK, message accepted\r\n"), std::string::npos)
        << host.toClient;

    const std::string dump = Dump(dumps, "last line\n");
    EXPECT_NE(dump.find("X-Mail-Args: <alice@example.org> SIZE=40\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("X-Rcpt-Args: <carol@example.net> NOTIFY=NEVER\n"), std::string::npos) << dump;
    const size_t received = dump.find("Received: from proxy.test\n  by proxy.test (QEL Tesserand service);\n");
    EXPECT_NE(received, std::string::npos) << dump;
    EXPECT_NE(dump.find("Subject: replayed\n\nfirst line\n.dotted line\nlast line\n", received),
              std::string::npos)
        << dump;
}

} // namespace
