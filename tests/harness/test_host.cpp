#include "test_host.h"

#include <algorithm>

namespace qeltest {

namespace {

// A live read or poll gives up after this long, so a test that stops
// feeding ends instead of hanging.
constexpr std::chrono::seconds kLiveReadBound{10};

} // namespace

void TestHost::Script::Consume(size_t count)
{
    fAt += std::min(count, fBytes.size() - fAt);
    // The consumed front is dropped once it outweighs the rest: each byte
    // then moves at most once more.
    if (fAt == fBytes.size()) {
        fBytes.clear();
        fAt = 0;
    } else if (fAt > fBytes.size() / 2) {
        fBytes.erase(0, fAt);
        fAt = 0;
    }
}

void TestHost::ClientSends(std::string_view bytes)
{
    std::lock_guard lock(fMutex);
    fClientScript.Append(bytes);
    fFed.notify_all();
}

void TestHost::ServerSends(std::string_view bytes)
{
    std::lock_guard lock(fMutex);
    fServerScript.Append(bytes);
    fFed.notify_all();
}

void TestHost::GoLive()
{
    std::lock_guard lock(fMutex);
    fLive = true;
}

void TestHost::Close()
{
    std::lock_guard lock(fMutex);
    fLive = false;
    fFed.notify_all();
}

bool TestHost::HasBytes(Fed which) const
{
    switch (which) {
    case Fed::Client: return !fClientScript.Empty();
    case Fed::Server: return !fServerScript.Empty();
    default: return !fClientScript.Empty() || !fServerScript.Empty();
    }
}

void TestHost::WaitFed(Fed which, std::chrono::milliseconds bound)
{
    // The handler holds fMutex once; the wait releases it so feeders and
    // readers of the record get in.
    fFed.wait_for(fMutex, bound, [&] { return !fLive || HasBytes(which); });
}

void TestHost::AnswerPollFlags(u32 flags)
{
    std::lock_guard lock(fMutex);
    fPollFlagsSet = true;
    fPollFlags = flags;
}

void TestHost::AnswerWith(QELProxyEventType type, QELError answer)
{
    std::lock_guard lock(fMutex);
    fAnswers[type] = answer;
}

void TestHost::OnEvent(QELProxyEventType type, Callback callback)
{
    std::lock_guard lock(fMutex);
    fCallbacks[type] = std::make_shared<Callback>(std::move(callback));
}

std::string TestHost::ClientReceived() const
{
    std::lock_guard lock(fMutex);
    return fClientReceived;
}

std::string TestHost::ServerReceived() const
{
    std::lock_guard lock(fMutex);
    return fServerReceived;
}

std::vector<HostEvent> TestHost::Events() const
{
    std::lock_guard lock(fMutex);
    return fEvents;
}

std::vector<u32> TestHost::EventTypes() const
{
    std::lock_guard lock(fMutex);
    std::vector<u32> types;
    for (const HostEvent& event : fEvents)
        types.push_back(event.type);
    return types;
}

size_t TestHost::Count(QELProxyEventType type) const
{
    std::lock_guard lock(fMutex);
    return static_cast<size_t>(std::count_if(fEvents.begin(), fEvents.end(),
                                             [type](const HostEvent& e) { return e.type == type; }));
}

QELError TestHost::Handler(QELProxyEvent* event, void* user)
{
    auto* host = static_cast<TestHost*>(user);
    if (event->type == kQELProxyEvent_Read && host->fBeforeRead)
        host->fBeforeRead(event->data.read.direction);
    HostEvent record;
    record.type = event->type;
    record.context = event->context;
    bool scriptedRead = false;
    // A test's callback runs without the host's lock: it calls into the
    // library, which may raise events on other threads that need this lock.
    if (std::shared_ptr<Callback> callback = host->CallbackFor(event->type)) {
        record.answer = (*callback)(*event);
        std::lock_guard lock(host->fMutex);
        host->fEvents.push_back(record);
        return record.answer;
    }
    {
        std::lock_guard lock(host->fMutex);
        record.answer = host->Dispatch(*event, record, scriptedRead);
    }
    // A read's size is set without the lock too: setting it logs the data,
    // and logging takes the library's mutex.
    if (scriptedRead)
        record.answer = QELProxyReadEventSetBufferSize(event, static_cast<u32>(record.bytes.size()));
    std::lock_guard lock(host->fMutex);
    host->fEvents.push_back(record);
    return record.answer;
}

std::shared_ptr<TestHost::Callback> TestHost::CallbackFor(u32 type) const
{
    std::lock_guard lock(fMutex);
    auto callback = fCallbacks.find(type);
    return callback == fCallbacks.end() ? nullptr : callback->second;
}

QELError TestHost::Dispatch(QELProxyEvent& event, HostEvent& record, bool& scriptedRead)
{
    if (auto answer = fAnswers.find(event.type); answer != fAnswers.end())
        return answer->second;
    switch (event.type) {
    case kQELProxyEvent_Read: scriptedRead = true; return Read(event, record);
    case kQELProxyEvent_Write: return Write(event, record);
    case kQELProxyEvent_Select: return Select(event);
    case kQELProxyEvent_StartTLS: record.direction = event.data.startTLS.side; return 0;
    case kQELProxyEvent_IMPoll: return Poll(event);
    default: return 0;
    }
}

QELError TestHost::Read(QELProxyEvent& event, HostEvent& record)
{
    QELProxyReadEvent& read = event.data.read;
    record.direction = read.direction;
    const bool client = read.direction == kQELProxyDirection_FromClient;
    if (fLive)
        WaitFed(client ? Fed::Client : Fed::Server, kLiveReadBound);
    Script& script = client ? fClientScript : fServerScript;
    const std::string_view pending = script.Pending();
    size_t count = std::min<size_t>(pending.size(), read.capacity);
    if (!fReadSizes.empty()) {
        count = std::min(count, fReadSizes.front());
        fReadSizes.pop_front();
    } else if (fReadChunk != 0) {
        count = std::min(count, fReadChunk);
    }
    if (count > 0)
        std::copy_n(pending.data(), count, read.buffer);
    record.bytes.assign(pending.substr(0, count));
    script.Consume(count);
    return 0;
}

QELError TestHost::Write(QELProxyEvent& event, HostEvent& record)
{
    record.direction = event.data.write.direction;
    for (u32 i = 0; i < event.data.write.bufferCount; ++i) {
        const u8* data = QELProxyPeekWriteEventBuffer(&event, i);
        const u32 length = QELProxyGetWriteEventBufferLength(&event, i);
        if (data != nullptr)
            record.bytes.append(reinterpret_cast<const char*>(data), length);
    }
    const bool toClient = record.direction == kQELProxyDirection_ToClient;
    (toClient ? fClientReceived : fServerReceived).append(record.bytes);
    const Responder& responder = toClient ? fClientResponder : fServerResponder;
    if (responder)
        (toClient ? fClientScript : fServerScript).Append(responder(record.bytes));
    return 0;
}

QELError TestHost::Select(QELProxyEvent& event)
{
    if (fLive)
        WaitFed(Fed::Either, std::chrono::milliseconds(event.data.select.timeout));
    event.data.select.clientReadable = fClientScript.Empty() ? 0 : 1;
    event.data.select.serverReadable = fServerScript.Empty() ? 0 : 1;
    return 0;
}

QELError TestHost::Poll(QELProxyEvent& event)
{
    if (fLive)
        WaitFed(Fed::Either, kLiveReadBound);
    const bool client = !fClientScript.Empty();
    const bool server = !fServerScript.Empty();
    u8 side = kQELProxyDirection_FromClient;
    if (client && server)
        side = fLastPolled == kQELProxyDirection_FromClient ? kQELProxyDirection_FromServer
                                                            : kQELProxyDirection_FromClient;
    else if (server)
        side = kQELProxyDirection_FromServer;
    fLastPolled = side;
    event.data.imPoll.side = side;
    if (fPollFlagsSet)
        event.data.imPoll.optionFlags = fPollFlags;
    return 0;
}

HostedContext::HostedContext(TestHost& host, u16 service)
{
    if (QELNewContext(kQELAPIVersion, &fSDK) != kQELError_NoErr) {
        fSDK = nullptr;
        return;
    }
    fCreated = QELProxyNewContext(fSDK, service, &TestHost::Handler, &host, &fContext);
}

HostedContext::~HostedContext()
{
    if (fContext != nullptr)
        QELProxyFreeContext(fContext);
    if (fSDK != nullptr)
        QELFreeContext(fSDK);
}

} // namespace qeltest
