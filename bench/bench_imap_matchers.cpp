// The IMAP4b server-line steps walking Dovecot's recorded FETCH responses
// with the hand-coded forms ("less-regex" 1, the default) against the
// grammar's patterns (0) in the same run; and the command pattern failing
// over hostile lines of 1, 4 and 8 MiB of tag characters. The engine keeps a
// few words of state per byte of the line, so from 1 to 4 MiB the cost per
// byte rises as that state leaves the caches; from 4 to 8 MiB it stays,
// showing that the failing anchored match is tried once and stays linear.
// (The mail layer bounds a line at 64 KiB, well inside the caches.)
//
// The FETCH stream is the untagged lines of the recorded header listings
// (flags, UID, size, arrival date; UID and flags), renumbered and repeated to
// 2000 responses; it is read into the server window once and walked from its
// start in every iteration.
#include "core/service/tuning_options.h"
#include "imap/frame/connection.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/grammar/proxy_matchers.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"

#include "ratio_reporter.h"
#include "sdk_context.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr u32 kMessages = 2000;
constexpr char kTag[] = "A999";

// The untagged lines of a recorded transcript, without their "* n".
std::vector<std::string> RecordedFetchItems(const char* name)
{
    std::ifstream in(std::string(QEL_TEST_DATA_DIR) + "/imap/" + name, std::ios::binary);
    std::vector<std::string> items;
    std::string line;
    while (std::getline(in, line)) {
        const size_t fetch = line.find(" FETCH (");
        if (line.rfind("* ", 0) == 0 && fetch != std::string::npos)
            items.push_back(line.substr(fetch) + "\n"); // the CR stays before the LF
    }
    return items;
}

// The recorded responses repeated and renumbered, then the tagged reply;
// empty when the transcripts are missing.
std::string FetchStream()
{
    std::vector<std::string> items = RecordedFetchItems("041-fetch-attributes.server");
    const std::vector<std::string> more = RecordedFetchItems("045-uid-fetch.server");
    items.insert(items.end(), more.begin(), more.end());
    if (items.empty())
        return {};
    std::string stream;
    for (u32 n = 1; n <= kMessages; ++n)
        stream += "* " + std::to_string(n) + items[n % items.size()];
    return stream + kTag + " OK Fetch completed (0.001 + 0.000 secs).\r\n";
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

// One FETCH item's value after its name, in the form the option selects.
bool SkipValue(QELProxy::IMAPServerConnection& server, QELProxyMailContext& mail, u32 attribute,
               bool lessRegex)
{
    QELProxyMailMatch m{};
    if (lessRegex) {
        u32 number = 0;
        switch (attribute) {
        case 13:
        case 5:
            return server.MatchStrI(" ") && server.MatchAnyUInt32(number);
        case 3:
            return server.MatchStrI(" ") && server.MatchBalancedParens(m);
        case 4:
            return server.MatchSpaceDateTime(m);
        default:
            return false;
        }
    }
    const QELRegEx* pattern = nullptr;
    switch (attribute) {
    case 13:
        pattern = &QELProxy::gSpaceNZNumberRegEx;
        break;
    case 5:
        pattern = &QELProxy::gSpaceNumberRegEx;
        break;
    case 3:
        pattern = &QELProxy::gFLAGSFetchResponseRegEx;
        break;
    case 4:
        pattern = &QELProxy::gSpaceDate_TimeRegEx;
        break;
    default:
        return false;
    }
    return QELProxyMailMatchReadLine(&mail, 3, pattern, 0, "%0m", &m) == kQELError_NoErr;
}

// Walks the whole stream: the number of items read, or 0 when the walk
// stopped before the tagged reply.
u32 Walk(QELProxy::IMAPServerConnection& server, QELProxyMailContext& mail, bool lessRegex)
{
    using namespace QELProxy;
    u32 items = 0;
    for (;;) {
        std::string tag;
        if (!MatchResponseTag(server, tag) || tag != "*")
            return tag == kTag ? items : 0;
        u32 count = 0;
        u32 number = 0;
        if (MatchResponseType(server, count, number) != kIMAPResponse_FETCH)
            return 0;
        u8 next = ' ';
        while (next == ' ') {
            u32 attribute = 0;
            u32 suffix = 0;
            bool structure = false;
            MatchFetchCommandAttribute(server, attribute, suffix, structure);
            if (!SkipValue(server, mail, attribute, lessRegex) || !MatchParenOrSpace(server, next))
                return 0;
            ++items;
        }
        std::string rest;
        if (!MatchToEndOfLine(server, rest))
            return 0;
    }
}

void BM_FetchWalk(benchmark::State& state)
{
    const bool lessRegex = state.range(0) != 0;
    Feed feed{FetchStream()};
    if (feed.bytes.empty()) {
        state.SkipWithError("the recorded transcripts are missing");
        return;
    }
    QELProxyContextRef context = nullptr;
    if (QELProxyLibInit() != 0 || QELProxyNewIMAP4InitializePatterns() != 0 ||
        QELProxyNewContext(qelbench::Context(), kQELProxyService_MsgWorkOnly, &sHandler, &feed,
                           &context) != 0) {
        state.SkipWithError("no context");
        return;
    }
    auto& mail = *reinterpret_cast<QELProxyMailContext*>(context);
    QELProxyMailSetMaxMessageSizeOption(context, 16 << 20);
    QELProxy::IMAPServerConnection server(mail);
    // Buffer the whole stream once.
    QELProxyMailMatch line{};
    while (feed.offset < feed.bytes.size())
        if (QELProxyMailReadLine(&mail, 3, &line, 1, 1) != 0)
            break;
    gQELProxyEsotericOptions.numbers[kQELProxyOption_LessRegex].store(lessRegex ? 1 : 0);
    u32 items = 0;
    for (auto _ : state) {
        server.ReadBuffer()->cursor = 0;
        items = Walk(server, mail, lessRegex);
        benchmark::DoNotOptimize(items);
    }
    if (items < kMessages)
        state.SkipWithError("the walk stopped before the tagged reply");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
    gQELProxyEsotericOptions.numbers[kQELProxyOption_LessRegex].store(1);
    QELProxyFreeContext(context);
    QELProxyNewIMAP4CleanupPatterns();
    QELProxyLibCleanup();
}

// Cmd failing over a line of tag characters without a blank.
void BM_HostileCommandLine(benchmark::State& state)
{
    std::string line(static_cast<size_t>(state.range(0)) << 20, 'a');
    line += "\r\n";
    if (QELProxyNewIMAP4InitializePatterns() != 0) {
        state.SkipWithError("no patterns");
        return;
    }
    for (auto _ : state) {
        QELRegMatch pairs[30];
        pairs[0] = {0, static_cast<i64>(line.size())};
        if (QELRegExec(&QELProxy::gCmdRegEx, line.data(), 30, pairs, kQELReg_StartEnd) !=
            kQELError_MatchNotFound)
            state.SkipWithError("the hostile line matched");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
    QELProxyNewIMAP4CleanupPatterns();
}

} // namespace

BENCHMARK(BM_FetchWalk)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostileCommandLine)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_FetchWalk/0", "BM_FetchWalk/1"},
                               {"BM_HostileCommandLine/4", "BM_HostileCommandLine/1"},
                               {"BM_HostileCommandLine/8", "BM_HostileCommandLine/4"})
