// The IMAP4b response reader relaying large server answers to a client that
// only counts what it gets, against a memchr line scan with memcpy of the
// same bytes in the same run:
//  - a 10 MiB answer of 100,000 untagged LIST lines (each line passes the
//    LIST pattern, and its mailbox name the string handler);
//  - one SEARCH response of 10,000 numbers (48,894 bytes on one line), read
//    whole by the hand-coded SEARCH scan at the default tuning;
//  - one SEARCH response of 1,000,000 numbers (6,888,906 bytes on one
//    line), past the 64 KiB line bound, so read and relayed in pieces; and
//    the same answer learnt from (its numbers collected, nothing relayed).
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
constexpr u32 kShortSearch = 10000;
constexpr u32 kLongSearch = 1000000;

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

std::string SearchAnswer(u32 numbers)
{
    std::string answer = "* SEARCH";
    for (u32 n = 1; n <= numbers; ++n)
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

// With `learn`, the session collects the SEARCH numbers instead of relaying
// them, as for the proxy's own UID SEARCH.
void RelayThroughTheReader(benchmark::State& state, const std::string& answer,
                           size_t learn = 0)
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
    session.relaySEARCHResponses = learn == 0 ? 1 : 0;
    session.collectSEARCHResults = learn == 0 ? 0 : 1;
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
        const size_t expected = learn == 0 ? Untagged(answer) : 0;
        if (type != QELProxy::kIMAPResponse_OK || peer.toClient != expected ||
            session.searchResults.size() != learn) {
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
    static const std::string answer = SearchAnswer(kShortSearch);
    return answer;
}

const std::string& LongSearch()
{
    static const std::string answer = SearchAnswer(kLongSearch);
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
void BM_LongSearchReader(benchmark::State& state)
{
    RelayThroughTheReader(state, LongSearch());
}
void BM_LongSearchLearnt(benchmark::State& state)
{
    RelayThroughTheReader(state, LongSearch(), kLongSearch);
}
void BM_LongSearchScan(benchmark::State& state)
{
    ScanAndCopy(state, LongSearch());
}

} // namespace

BENCHMARK(BM_ListReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongSearchReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongSearchLearnt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongSearchScan)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_ListReader", "BM_ListScan"},
                               {"BM_SearchReader", "BM_SearchScan"},
                               {"BM_LongSearchReader", "BM_LongSearchScan"},
                               {"BM_LongSearchLearnt", "BM_LongSearchScan"})
