// The IMAP4b walkers over Dovecot's recorded ENVELOPE and BODYSTRUCTURE
// items, in the hand-coded form ("less-regex" 1, the default) and the
// pattern form (0), against a plain scan of the same bytes that finds each
// item's end (balanced parentheses, quoted strings with escapes, literals),
// all in the same run.
//
// The stream is 1000 responses, each one recorded envelope and one recorded
// body structure (literals included) as "<envelope> <body>)" CR LF; it is
// read into the server window once and walked from its start in every
// iteration.
#include "core/service/tuning_options.h"
#include "imap/fetch/structure_walkers.h"
#include "imap/session/imap_context.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"

#include "ratio_reporter.h"
#include "sdk_context.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr u32 kResponses = 1000;

std::string ReadTranscript(const char* name)
{
    std::ifstream in(std::string(QEL_TEST_DATA_DIR) + "/imap/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The items after `name` in the untagged responses of a transcript, each up
// to (not including) the ")" CR LF that closes its response.
std::vector<std::string> Items(const char* file, const std::string& name)
{
    const std::string text = ReadTranscript(file);
    std::vector<std::string> items;
    size_t at = 0;
    while ((at = text.find("FETCH (" + name, at)) != std::string::npos) {
        const size_t start = at + 7 + name.size();
        size_t end = text.find(")\r\n* ", start);
        if (end == std::string::npos)
            end = text.rfind(")\r\nA");
        items.push_back(text.substr(start, end - start));
        at = end;
    }
    return items;
}

std::string Stream()
{
    const auto envelopes = Items("042-fetch-envelope.server", "ENVELOPE");
    const auto bodies = Items("044-fetch-bodystructure.server", "BODYSTRUCTURE ");
    if (envelopes.empty() || bodies.empty())
        return {};
    std::string stream;
    for (u32 n = 0; n < kResponses; ++n)
        stream += envelopes[n % envelopes.size()] + " " + bodies[n % bodies.size()] + ")\r\n";
    return stream;
}

// The end of the item at `at`: a parenthesised group with quoted strings and
// literals inside, after an optional blank.
size_t ScanItem(const std::string& s, size_t at)
{
    if (at < s.size() && s[at] == ' ')
        ++at;
    int depth = 0;
    while (at < s.size()) {
        const char c = s[at++];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                return at;
        } else if (c == '"') {
            while (at < s.size() && s[at] != '"')
                at += s[at] == '\\' ? 2 : 1;
            ++at;
        } else if (c == '{') {
            size_t count = 0;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9')
                count = count * 10 + static_cast<size_t>(s[at++] - '0');
            at += 3 + count; // "}" CR LF and the bytes
        }
    }
    return at;
}

struct Feed {
    std::string bytes;
    size_t offset = 0;
};

QELError sHandler(QELProxyEvent* event, void* user)
{
    if (event->type != kQELProxyEvent_Read)
        return 0;
    auto* feed = static_cast<Feed*>(user);
    QELProxyReadEvent& read = event->data.read;
    const size_t count = std::min<size_t>(read.capacity, feed->bytes.size() - feed->offset);
    std::copy_n(feed->bytes.data() + feed->offset, count, read.buffer);
    feed->offset += count;
    read.count = static_cast<u32>(count);
    return 0;
}

void BM_Walkers(benchmark::State& state)
{
    const bool lessRegex = state.range(0) != 0;
    Feed feed{Stream()};
    if (feed.bytes.empty()) {
        state.SkipWithError("the recorded transcripts are missing");
        return;
    }
    QELProxyContextRef context = nullptr;
    if (QELProxyLibInit() != 0 ||
        QELProxyNewContext(qelbench::Context(), kQELProxyService_IMAP4b, &sHandler, &feed,
                           &context) != 0) {
        state.SkipWithError("no context");
        return;
    }
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(context);
    QELProxyMailSetMaxMessageSizeOption(context, 16 << 20);
    QELProxyMailMatch line{};
    while (feed.offset < feed.bytes.size())
        if (QELProxyMailReadLine(&imap->mail, 3, &line, 1, 1) != 0)
            break;
    QELProxyData* window = imap->mail.serverData;
    gQELProxyEsotericOptions.numbers[kQELProxyOption_LessRegex].store(lessRegex ? 1 : 0);
    u32 walked = 0;
    for (auto _ : state) {
        window->cursor = 0;
        walked = 0;
        for (u32 n = 0; n < kResponses; ++n) {
            u8 encoded = 0;
            if (QELProxyNewIMAP4MatchEnvelopeMsgAtt(imap) != 0)
                break;
            ++window->cursor; // the blank between the items
            if (QELProxyIMAP4MatchBodyMsgAtt(imap, 1, &encoded) != 0)
                break;
            window->cursor += 3; // ")" CR LF
            ++walked;
        }
        benchmark::DoNotOptimize(walked);
    }
    if (walked != kResponses || window->cursor != window->dataLength)
        state.SkipWithError("the walk stopped early");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kResponses);
    gQELProxyEsotericOptions.numbers[kQELProxyOption_LessRegex].store(1);
    QELProxyFreeContext(context);
    QELProxyLibCleanup();
}

void BM_PlainScan(benchmark::State& state)
{
    const std::string stream = Stream();
    if (stream.empty()) {
        state.SkipWithError("the recorded transcripts are missing");
        return;
    }
    size_t at = 0;
    for (auto _ : state) {
        at = 0;
        for (u32 n = 0; n < kResponses; ++n)
            at = ScanItem(stream, ScanItem(stream, at)) + 3;
        benchmark::DoNotOptimize(at);
    }
    if (at != stream.size())
        state.SkipWithError("the scan went astray");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kResponses);
}

} // namespace

BENCHMARK(BM_PlainScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walkers)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_Walkers/1", "BM_PlainScan"}, {"BM_Walkers/0", "BM_PlainScan"})
