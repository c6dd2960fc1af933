// An in-process host for tests of the proxy: it answers a context's events
// the way a real host would, from scripted byte streams, and records every
// event and every byte the proxy wrote to either side.
//
//   TestHost host;
//   host.ClientSends("EHLO me\r\n");
//   host.ServerSends("220 ready\r\n");
//   host.OnServerWrite([](std::string_view sent) { return "250 ok\r\n"; });
//   HostedContext proxy(host, 25);
//   EXPECT_EQ(proxy.Run(), 0);
//   EXPECT_EQ(host.ClientReceived(), "...");
//
// Reads take bytes from the side's script (at most the event's capacity and
// the chunk size); an empty script reads as the peer closing (count 0).
// Writes are collected per side; a responder may append the peer's answer to
// the script when the proxy writes to it. Select reports the sides with
// scripted bytes. The IM poll (0x201) names the side that has scripted
// bytes, alternating when both have some, and the client when neither has
// (whose read then reports a close); it leaves the option flags as they are
// unless flags are programmed. Every other event is answered 0 unless an
// answer or a callback is programmed for its type. One TestHost serves one context;
// events are recorded under a mutex, so QELProxyIdle may run elsewhere.
//
// Live mode, for a context running on a thread of its own while another
// thread feeds its scripts: a read of an empty script waits for bytes (at
// most 10 s) instead of reporting a close, the IM poll waits the same way
// for a side with bytes, and the select waits up to its timeout. Close()
// ends live mode: waits end at once and empty scripts read as closes again.
// Responders run under the host's mutex: one that feeds another live host
// must hand the bytes to a thread of its own, or two hosts writing at once
// would each wait for the other's mutex.
#pragma once

#include <condition_variable>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "QELproxy.h"
#include "QELsdk.h"

namespace qeltest {

// One event as the host saw it.
struct HostEvent {
    u32 type = 0;
    QELProxyContextRef context = nullptr;
    u8 direction = 0;  // read, write, select and start TLS events
    std::string bytes; // bytes delivered by a read, or written by a write
    QELError answer = 0;
};

class TestHost {
public:
    using Callback = std::function<QELError(QELProxyEvent& event)>;
    using Responder = std::function<std::string(std::string_view written)>;

    // Scripts: bytes a side delivers, in order, over as many reads as needed.
    void ClientSends(std::string_view bytes);
    void ServerSends(std::string_view bytes);
    // At most this many bytes per read (0: no limit beyond the capacity).
    void SetReadChunk(size_t bytes) { fReadChunk = bytes; }
    // At most these many bytes in the next reads, one size per read (of
    // either side) in order; the chunk above applies after the list.
    void SetReadSizes(std::vector<size_t> sizes)
    {
        std::lock_guard lock(fMutex);
        fReadSizes.assign(sizes.begin(), sizes.end());
    }
    // Called with the bytes of each write to that side; what it returns is
    // appended to that side's script.
    void OnServerWrite(Responder responder) { fServerResponder = std::move(responder); }
    // Called with the side at the start of each read event, before the
    // host's lock is taken: it may block, or call back into the library.
    void BeforeRead(std::function<void(u8 side)> hook) { fBeforeRead = std::move(hook); }
    void OnClientWrite(Responder responder) { fClientResponder = std::move(responder); }
    void GoLive();
    void Close();
    // The option flags every later IM poll answers.
    void AnswerPollFlags(u32 flags);

    // Answers: a fixed result for every event of `type`, or a callback that
    // may fill the event's answer fields (it replaces the built-in handling
    // and runs without the host's lock, so it may call into the library).
    void AnswerWith(QELProxyEventType type, QELError answer);
    void OnEvent(QELProxyEventType type, Callback callback);

    // What each side received, all writes joined.
    std::string ClientReceived() const;
    std::string ServerReceived() const;
    std::vector<HostEvent> Events() const;
    std::vector<u32> EventTypes() const;
    size_t Count(QELProxyEventType type) const;

    static QELError Handler(QELProxyEvent* event, void* user);

private:
    // Shared, so a callback keeps its state across events and lives on
    // while it runs even if a test replaces it.
    std::shared_ptr<Callback> CallbackFor(u32 type) const;
    // A scripted read leaves its size to be set once the lock is let go.
    QELError Dispatch(QELProxyEvent& event, HostEvent& record, bool& scriptedRead);
    QELError Read(QELProxyEvent& event, HostEvent& record);
    QELError Write(QELProxyEvent& event, HostEvent& record);
    QELError Select(QELProxyEvent& event);
    QELError Poll(QELProxyEvent& event);
    // Live mode: waits under the host's mutex until a script holds bytes
    // (the client's, the server's, or either), live mode ends or the time
    // passes.
    enum class Fed { Client, Server, Either };
    void WaitFed(Fed which, std::chrono::milliseconds bound);
    bool HasBytes(Fed which) const;

    // A side's scripted bytes, consumed from the front with a moving offset
    // so that reading a large script costs time linear in its size.
    class Script {
    public:
        void Append(std::string_view bytes) { fBytes.append(bytes); }
        bool Empty() const { return fAt == fBytes.size(); }
        std::string_view Pending() const { return std::string_view(fBytes).substr(fAt); }
        void Consume(size_t count);

    private:
        std::string fBytes;
        size_t fAt = 0;
    };

    mutable std::recursive_mutex fMutex;
    std::condition_variable_any fFed;
    bool fLive = false;
    Script fClientScript;
    Script fServerScript;
    std::string fClientReceived;
    std::string fServerReceived;
    size_t fReadChunk = 0;
    std::deque<size_t> fReadSizes;
    Responder fClientResponder;
    Responder fServerResponder;
    std::function<void(u8 side)> fBeforeRead;
    bool fPollFlagsSet = false;
    u32 fPollFlags = 0;
    u8 fLastPolled = 0;
    std::map<u32, QELError> fAnswers;
    std::map<u32, std::shared_ptr<Callback>> fCallbacks;
    std::vector<HostEvent> fEvents;
};

// An SDK context and a proxy context wired to a TestHost; both are freed
// when it goes out of scope.
class HostedContext {
public:
    HostedContext(TestHost& host, u16 service);
    ~HostedContext();
    HostedContext(const HostedContext&) = delete;
    HostedContext& operator=(const HostedContext&) = delete;

    // The result of QELProxyNewContext.
    QELError created() const { return fCreated; }
    QELProxyContextRef get() const { return fContext; }
    QELContext* sdk() const { return fSDK; }
    QELError Run() { return QELProxyFilterStream(fContext); }

private:
    QELContext* fSDK = nullptr;
    QELProxyContextRef fContext = nullptr;
    QELError fCreated = kQELError_Unknown;
};

} // namespace qeltest
