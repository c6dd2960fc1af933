// libFuzzer target: replay records played through the in-process host
// against a scripted server that accepts everything. The input is the
// record, played from an exact-size block.
// Invariants: the result is -12000 or a completed replay; the record is not
// written; a record whose lengths do not fit together, or whose envelope
// holds CR, LF or NUL, gets no MAIL to the server; a well-formed record
// completes the replay (at most one message delivered) and ends the stream.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness/test_host.h"

#include "fuzz_support.h"

#define QEL_REPLAY_CHECK(x) \
    do { \
        if (!(x)) { \
            std::fprintf(stderr, "check failed: %s\n", #x); \
            qelfuzz::Check(false); \
        } \
    } while (0)

namespace {

// The target's own reading of the format: true when the five fields fit
// exactly and the envelope carries no line break or NUL.
bool sWellFormed(const u8* bytes, size_t size)
{
    size_t at = 0;
    for (int field = 0; field < 5; ++field) {
        if (size - at < 4)
            return false;
        u32 length = 0;
        std::memcpy(&length, bytes + at, 4);
        at += 4;
        if (length > size - at)
            return false;
        for (size_t i = at; field < 4 && i < at + length; ++i)
            if (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == 0)
                return false;
        at += length;
    }
    return at == size;
}

struct Server {
    bool inData = false;
    std::string data;
    size_t messages = 0;

    std::string Respond(std::string_view written)
    {
        if (inData) {
            data.append(written);
            if (data != ".\r\n" && (data.size() < 5 || data.compare(data.size() - 5, 5, "\r\n.\r\n") != 0))
                return {};
            inData = false;
            data.clear();
            ++messages;
            return "250 queued\r\n";
        }
        if (written.substr(0, 5) == "EHLO ")
            return "250-fuzz.test\r\n250 8BITMIME\r\n";
        if (written == "DATA\r\n") {
            inData = true;
            return "354 go ahead\r\n";
        }
        return written == "QUIT\r\n" ? "221 bye\r\n" : "250 ok\r\n";
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = QELProxyLibInit() == 0;
    QEL_REPLAY_CHECK(started);
    auto record = qelfuzz::OwnCopy(data, size);
    if (!record)
        return 0;
    Server server;
    qeltest::TestHost host;
    host.ServerSends("220 fuzz.test ESMTP\r\n");
    host.OnServerWrite([&server](std::string_view written) { return server.Respond(written); });
    host.OnEvent(kQELProxyEvent_ProcessMessage, [](QELProxyEvent& event) {
        event.data.processMessage.options.action = 3;
        return QELError{0};
    });
    QELError result = 0;
    {
        qeltest::HostedContext proxy(host, kQELProxyService_SMTP);
        QEL_REPLAY_CHECK(proxy.created() == 0);
        result = QELProxySMTPReplayMessage(proxy.get(), record.get(), static_cast<u32>(size));
    }
    QEL_REPLAY_CHECK(size == 0 || std::memcmp(record.get(), data, size) == 0);
    const bool mailed = host.ServerReceived().find("MAIL FROM:") != std::string::npos;
    if (!sWellFormed(data, size)) {
        QEL_REPLAY_CHECK(result == kQELError_BadParameters);
        QEL_REPLAY_CHECK(!mailed);
    } else {
        // The message may still be refused on its way (a forged marker
        // header, say): the client then hears why instead.
        QEL_REPLAY_CHECK(result == 0);
        QEL_REPLAY_CHECK(server.messages <= 1);
        QEL_REPLAY_CHECK(host.Count(kQELProxyEvent_EndStream) == 1);
    }
    return 0;
}
