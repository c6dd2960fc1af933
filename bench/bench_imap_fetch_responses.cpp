// The IMAP4b FETCH response handling:
// - a cached 10 MiB decrypted message answered as BODY[] by the proxy's
//   FETCH response writer and flushed to a write handler that only counts,
//   against memcpy of the same 10 MiB, in the same run;
// - HandleFetchResponse over 1000 of Dovecot's recorded responses (FLAGS,
//   UID, RFC822.SIZE, INTERNALDATE; renumbered over 1000 messages) read into
//   the server window once and handled from its start in every iteration,
//   in the hand-coded form ("less-regex" 1) against the pattern form (0).
#include "core/service/tuning_options.h"
#include "imap/cache/imap_cache.h"
#include "imap/fetch/fetch_command_info.h"
#include "imap/fetch/fetch_mailbox_view.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "mail/tree/mail_bytes.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"

#include "ratio_reporter.h"
#include "sdk_context.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr u32 kResponses = 1000;
constexpr size_t kMessageSize = 10u << 20;

struct Host {
    std::string client; // what the client side reads
    size_t clientAt = 0;
    std::string server;
    size_t serverAt = 0;
    size_t written = 0; // bytes written toward the client
};

QELError sHandler(QELProxyEvent* event, void* user)
{
    auto* host = static_cast<Host*>(user);
    if (event->type == kQELProxyEvent_Read) {
        QELProxyReadEvent& read = event->data.read;
        std::string& bytes = read.direction == 1 ? host->client : host->server;
        size_t& at = read.direction == 1 ? host->clientAt : host->serverAt;
        const size_t count = std::min<size_t>(read.capacity, bytes.size() - at);
        std::copy_n(bytes.data() + at, count, read.buffer);
        at += count;
        read.count = static_cast<u32>(count);
    } else if (event->type == kQELProxyEvent_Write) {
        for (u32 i = 0; i < event->data.write.bufferCount; ++i)
            host->written += event->data.write.buffers[i].length;
    }
    return 0;
}

class ShadowView : public QELProxy::FetchMailboxView {
public:
    explicit ShadowView(QELProxy::IMAPMailbox& box) : box_(box) {}
    u32 Count() override { return box_.GetCount(); }
    u32 GetMessageUID(u32 seq) override { return box_.GetMessageUID(seq); }
    u32 GetMessageIndex(u32 uid, u32 low, u32 high, unsigned long* below,
                        unsigned long* above) override
    {
        return box_.GetMessageIndex(uid, low, high, below, above);
    }

private:
    QELProxy::IMAPMailbox& box_;
};

// A session with a selected mailbox of `count` messages (UID = number),
// bound to a cache of its own; null when something failed.
struct Session {
    Host host;
    QELProxyContextRef context = nullptr;
    QELProxyNewIMAP4Context* imap = nullptr;

    bool Open(u32 count)
    {
        QELProxyLibSetEsotericOptions("search-uids=0; prefetch-sizes=0");
        if (QELProxyLibInit() != 0 ||
            QELProxyNewContext(qelbench::Context(), kQELProxyService_IMAP4b, &sHandler, &host,
                               &context) != 0)
            return false;
        imap = reinterpret_cast<QELProxyNewIMAP4Context*>(context);
        QELProxyMailSetMaxMessageSizeOption(context, 64 << 20);
        QELProxy::IMAPProxy& s = *imap->proxy;
        auto* site = QELProxy::IMAPCacheSite::GetInstance();
        QELProxyContext* header = &imap->mail.header;
        s.state = QELProxy::kIMAPState_Authenticated;
        s.cacheServer = site->AcquireServer(header, reinterpret_cast<const u8*>("bench"), 5);
        s.cacheUser = s.cacheServer->AcquireUser(header, reinterpret_cast<const u8*>("u"), 1);
        s.PreselectMailbox();
        QELProxy::IMAPMailbox& box = s.GetMailbox();
        box.SetUIDValidity(1);
        s.existsCount = count;
        box.SetCount(count);
        for (u32 seq = 1; seq <= count; ++seq)
            box.SetMessageUID(seq, seq);
        box.SetName("INBOX");
        box.DoneSelecting();
        s.SelectMailbox();
        return true;
    }
    ~Session()
    {
        if (context != nullptr)
            QELProxyFreeContext(context);
        QELProxyLibCleanup();
    }
};

void BM_AnswerCached(benchmark::State& state)
{
    Session session;
    if (!session.Open(5)) {
        state.SkipWithError("no session");
        return;
    }
    QELProxy::IMAPProxy& s = *session.imap->proxy;
    std::string message = "Subject: big\r\nContent-Type: text/plain\r\n\r\n";
    while (message.size() < kMessageSize)
        message += std::string(76, 'x') + "\r\n";
    message.resize(kMessageSize);
    s.GetMailbox().SetQELEncoded(5, true);
    QELMailBytes bytes;
    QELIOVecAppendDataCopy(bytes.get(), message.data(), static_cast<u32>(message.size()), 1);
    auto cached = s.CacheMessage(5, *bytes.get());
    const unsigned char* body = nullptr;
    unsigned long length = 0;
    cached->PeekBody(&body, &length);
    session.host.client = " 5 BODY[]\r\n";
    ShadowView view(s.GetMailbox());
    QELProxy::QELProxyNewIMAP4FetchCommandInfo info(*session.imap, view, false);
    info.count = 1;
    s.currentFetch = &info;
    for (auto _ : state) {
        session.host.written = 0;
        if (s.SendDecodedFetchResponseToClient(5, nullptr, 0, body, length, nullptr, nullptr,
                                               nullptr, length) != 0 ||
            s.client.Flush_nothrow() != 0) {
            state.SkipWithError("the answer failed");
            break;
        }
        benchmark::DoNotOptimize(session.host.written);
    }
    if (session.host.written < kMessageSize)
        state.SkipWithError("the answer was short");
    s.currentFetch = nullptr;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageSize);
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<char> from(kMessageSize, 'x'), to(kMessageSize);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kMessageSize);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageSize);
}

std::string Responses()
{
    std::ifstream in(std::string(QEL_TEST_DATA_DIR) + "/imap/041-fetch-attributes.server",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> items; // after "* n FETCH ("
    std::istringstream lines(text.str());
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("* ", 0) == 0 && line.find(" FETCH (") != std::string::npos)
            items.push_back(line.substr(line.find(" FETCH (") + 8));
    if (items.empty())
        return {};
    std::string stream;
    for (u32 n = 1; n <= kResponses; ++n) {
        std::string item = items[n % items.size()];
        const size_t uid = item.find("UID ");
        const size_t end = item.find(' ', uid + 4);
        item.replace(uid + 4, end - uid - 4, std::to_string(n));
        if (!item.empty() && item.back() == '\r')
            item.pop_back();
        stream += "* " + std::to_string(n) + " FETCH (" + item + "\r\n";
    }
    return stream;
}

void BM_HandleResponses(benchmark::State& state)
{
    const std::string stream = Responses();
    Session session;
    if (stream.empty() || !session.Open(kResponses)) {
        state.SkipWithError("no transcript or no session");
        return;
    }
    QELProxy::IMAPProxy& s = *session.imap->proxy;
    session.host.server = stream;
    QELProxyMailMatch line{};
    while (session.host.serverAt < stream.size())
        if (QELProxyMailReadLine(&session.imap->mail, 3, &line, 1, 1) != 0)
            break;
    QELProxyData* window = session.imap->mail.serverData;
    gQELProxyEsotericOptions.numbers[kQELProxyOption_LessRegex].store(state.range(0) != 0 ? 1 : 0);
    u32 handled = 0;
    for (auto _ : state) {
        window->cursor = 0;
        handled = 0;
        try {
            for (u32 n = 0; n < kResponses; ++n) {
                std::string tag;
                bool relay = true;
                QELProxy::EResponseType type = QELProxy::kIMAPResponse_Other;
                if (!s.MatchResponseTag(tag))
                    break;
                s.HandleUntaggedResponse(relay, type);
                ++handled;
            }
        } catch (...) {
        }
        benchmark::DoNotOptimize(handled);
    }
    if (handled != kResponses || window->cursor != window->dataLength)
        state.SkipWithError("the responses were not all handled");
    gQELProxyEsotericOptions.numbers[kQELProxyOption_LessRegex].store(1);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kResponses);
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandleResponses)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_AnswerCached", "BM_Memcpy"},
                               {"BM_HandleResponses/0", "BM_HandleResponses/1"})
