// The IMAP4b response reader relaying large server answers to a client that
// only counts what it gets, against a memchr line scan with memcpy of the
// same bytes in the same run:
//  - a 10 MiB answer of 100,000 untagged LIST lines (each line passes the
//    LIST pattern, and its mailbox name the string handler);
//  - one SEARCH response of 10,000 numbers (48,894 bytes on one line), read
//    by the hand-coded SEARCH scan at the default tuning. The mail layer
//    bounds a line at 64 KiB, so a longer SEARCH line (1,000,000 numbers
//    are about 6.9 MB) is refused with -11968 and ends the session.
// Each iteration feeds the whole answer from memory, as a server would,
// up to the tagged reply of the command that asked for it.
#include "imap/session/imap_context.h"
#include "imap/session/imap_proxy.h"

#include "ratio_reporter.h"
#include "sdk_context.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kTag[] = "A999";
constexpr size_t kListLines = 100000;
constexpr u32 kSearchNumbers = 10000;

// Mailbox names of the shapes servers send: atoms, quoted strings with
// blanks and escapes, hierarchy levels. Padded so that the answer comes to
// about 10 MiB.
std::string ListAnswer()
{
    const char* const names[] = {"INBOX", "\"Sent Items\"", "Archive.2024",
                                 "\"Say \\\"hi\\\"\"", "Entw&APw-rfe"};
    std::string answer;
    for (size_t n = 0; n < kListLines; ++n) {
        answer += "* LIST (\\HasNoChildren \\Marked) \".\" ";
        const std::string name = names[n % 5];
        const std::string padding = "Projects.Customer-" + std::to_string(n) + ".Correspondence";
        if (name.front() == '"')
            answer += "\"" + padding + "." + name.substr(1);
        else
            answer += padding + "." + name;
        answer += "\r\n";
    }
    return answer + kTag + " OK List completed (0.001 + 0.000 secs).\r\n";
}

std::string SearchAnswer()
{
    std::string answer = "* SEARCH";
    for (u32 n = 1; n <= kSearchNumbers; ++n)
        answer += " " + std::to_string(n);
    return answer + "\r\n" + kTag + " OK Search completed (0.040 + 0.000 secs).\r\n";
}

struct Peer {
    const std::string* server = nullptr;
    size_t offset = 0;
    size_t toClient = 0;
};

QELError sHandler(QELProxyEvent* event, void* user)
{
    auto* peer = static_cast<Peer*>(user);
    if (event->type == kQELProxyEvent_Read) {
        QELProxyReadEvent& read = event->data.read;
        if (read.direction != kQELProxyDirection_FromServer)
            return kQELError_ReadFailed;
        const size_t count =
            std::min<size_t>(read.capacity, peer->server->size() - peer->offset);
        if (count == 0)
            return kQELError_ReadFailed;
        std::memcpy(read.buffer, peer->server->data() + peer->offset, count);
        peer->offset += count;
        read.count = static_cast<u32>(count);
    } else if (event->type == kQELProxyEvent_Write &&
               event->data.write.direction == kQELProxyDirection_ToClient) {
        for (u32 i = 0; i < event->data.write.bufferCount; ++i)
            peer->toClient += event->data.write.buffers[i].length;
    }
    return 0;
}

// What the client must get: everything before the tagged reply.
size_t Untagged(const std::string& answer)
{
    return answer.rfind(std::string(kTag) + " ");
}

void RelayThroughTheReader(benchmark::State& state, const std::string& answer)
{
    Peer peer{&answer};
    QELProxyContextRef context = nullptr;
    if (QELProxyLibInit() != 0 ||
        QELProxyNewContext(qelbench::Context(), kQELProxyService_IMAP4b, &sHandler, &peer,
                           &context) != 0) {
        state.SkipWithError("no context");
        return;
    }
    QELProxy::IMAPProxy& session = *reinterpret_cast<QELProxyNewIMAP4Context*>(context)->proxy;
    session.state = QELProxy::kIMAPState_Selected;
    session.relaySEARCHResponses = 1;
    for (auto _ : state) {
        peer.offset = 0;
        peer.toClient = 0;
        QELProxy::EResponseType type = QELProxy::kIMAPResponse_Other;
        try {
            session.ReadUntilTaggedReply(kTag, false, true, type, nullptr,
                                         QELProxy::IMAPProxy::kConsumeBuffer,
                                         QELProxy::IMAPProxy::kBlockingRead);
            session.client.Flush();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        session.server.ConsumeReadBuffer();
        if (type != QELProxy::kIMAPResponse_OK || peer.toClient != Untagged(answer)) {
            state.SkipWithError("the client did not get the answer");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
    QELProxyFreeContext(context);
    QELProxyLibCleanup();
}

// The least a relay can do: find each line end and copy the line on.
void ScanAndCopy(benchmark::State& state, const std::string& answer)
{
    std::vector<char> out(64 * 1024);
    for (auto _ : state) {
        size_t copied = 0;
        size_t filled = 0;
        const char* at = answer.data();
        const char* const end = answer.data() + answer.size();
        while (at < end) {
            const auto* lf = static_cast<const char*>(std::memchr(at, '\n', end - at));
            const char* next = lf != nullptr ? lf + 1 : end;
            for (const char* piece = at; piece < next;) {
                const size_t n = std::min<size_t>(next - piece, out.size() - filled);
                std::memcpy(out.data() + filled, piece, n);
                filled += n;
                piece += n;
                if (filled == out.size()) {
                    benchmark::DoNotOptimize(out.data());
                    copied += filled;
                    filled = 0;
                }
            }
            at = next;
        }
        copied += filled;
        benchmark::DoNotOptimize(copied);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

const std::string& Lists()
{
    static const std::string answer = ListAnswer();
    return answer;
}

const std::string& Search()
{
    static const std::string answer = SearchAnswer();
    return answer;
}

void BM_ListReader(benchmark::State& state)
{
    RelayThroughTheReader(state, Lists());
}
void BM_ListScan(benchmark::State& state)
{
    ScanAndCopy(state, Lists());
}
void BM_SearchReader(benchmark::State& state)
{
    RelayThroughTheReader(state, Search());
}
void BM_SearchScan(benchmark::State& state)
{
    ScanAndCopy(state, Search());
}

} // namespace

BENCHMARK(BM_ListReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchScan)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_ListReader", "BM_ListScan"},
                               {"BM_SearchReader", "BM_SearchScan"})
