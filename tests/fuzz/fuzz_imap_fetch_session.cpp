// libFuzzer target: client FETCH and UID FETCH commands run by an IMAP4b
// session with a selected mailbox, against a scripted server that answers
// each command of the proxy's with the next piece of the input.
// Input: byte 0 the message count (1 to 24); byte 1 the step between UIDs
// (bits 0-2), less-regex (bit 3) and the clump sizes (bits 4-5); byte 2
// the read size; byte 3 which messages are encrypted and byte 4 which of
// those are cached (bit k for message k+1, repeating every 8); the rest is
// split at "\n--\n": first the client's lines, then one server answer per
// proxy command, in which "$T" stands for the command's tag (without it,
// "$T OK done" follows the answer; when the pieces run out only that).
// Invariants: no FETCH of the client's gets more than one tagged reply; no proxy tag
// and no untagged SEARCH of the proxy's reach the client; the client gets
// whole responses (each line ends, every literal is there in full); no
// crash or leak.
#include "harness/test_host.h"
#include "imap/cache/imap_cache.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "mail/tree/mail_bytes.h"

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr std::string_view kSeparator = "\n--\n";

QELError sQuiet(QELProxyEvent* /*event*/, void* /*user*/)
{
    return 0;
}

void sNoSleep(unsigned /*seconds*/)
{
}

std::vector<std::string> sPieces(std::string_view rest)
{
    std::vector<std::string> out;
    for (;;) {
        const size_t at = rest.find(kSeparator);
        out.emplace_back(rest.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        rest.remove_prefix(at + kSeparator.size());
    }
}

class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<std::string> answers) : answers_(std::move(answers)) {}
    std::string Answer(std::string_view written)
    {
        std::string out;
        for (size_t eol = written.find("\r\n"); eol != std::string_view::npos;
             eol = written.find("\r\n")) {
            const std::string_view line = written.substr(0, eol);
            written.remove_prefix(eol + 2);
            const std::string tag(line.substr(0, line.find(' ')));
            if (tag == "*")
                continue; // a cancelled continuation: its command is answered already
            std::string answer = next_ < answers_.size() ? answers_[next_++] : "";
            if (answer.find("$T") == std::string::npos)
                answer += "$T OK done\r\n";
            for (size_t at = answer.find("$T"); at != std::string::npos;
                 at = answer.find("$T", at + tag.size()))
                answer.replace(at, 2, tag);
            out += answer;
        }
        return out;
    }

private:
    std::vector<std::string> answers_;
    size_t next_ = 0;
};

long sAnnouncedLiteral(std::string_view line)
{
    if (line.empty() || line.back() != '}')
        return -1;
    const size_t open = line.rfind('{');
    if (open == std::string_view::npos || open + 2 > line.size() - 1)
        return -1;
    long count = 0;
    for (size_t i = open + 1; i + 1 < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9' || count > 100000000)
            return -1;
        count = count * 10 + (line[i] - '0');
    }
    return count;
}

// The client's bytes as responses; false when one is cut short. Each
// response's first word goes into `tags`.
bool sWholeResponses(const std::string& received, std::vector<std::string>& heads)
{
    size_t at = 0;
    while (at < received.size()) {
        const size_t start = at;
        for (;;) {
            const size_t end = received.find("\r\n", at);
            if (end == std::string::npos)
                return false;
            const long literal = sAnnouncedLiteral(std::string_view(received).substr(at, end - at));
            at = end + 2;
            if (literal < 0)
                break;
            if (received.size() - at < static_cast<size_t>(literal))
                return false;
            at += static_cast<size_t>(literal);
        }
        heads.push_back(received.substr(start, std::min<size_t>(at - start, 64)));
    }
    return true;
}

std::string sUpper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool sPlainTag(const std::string& tag)
{
    for (const char c : tag)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return !tag.empty();
}

// The tags of the client's FETCH and UID FETCH lines (the first few), each
// of letters and digits and beginning no other line: the commands whose
// replies are counted.
std::set<std::string> sFetchTags(const std::string& client)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t eol = client.find("\r\n"); eol != std::string::npos;
         at = eol + 2, eol = client.find("\r\n", at))
        lines.push_back(client.substr(at, eol - at));
    lines.push_back(client.substr(at));
    std::set<std::string> fetches;
    for (const std::string& line : lines) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || fetches.size() == 16)
            continue;
        const std::string tag = line.substr(0, blank);
        const std::string rest = sUpper(line.substr(blank + 1));
        if (sPlainTag(tag) && (rest.rfind("FETCH ", 0) == 0 || rest.rfind("UID FETCH ", 0) == 0))
            fetches.insert(tag);
    }
    for (auto it = fetches.begin(); it != fetches.end();) {
        size_t starts = 0;
        for (const std::string& line : lines)
            starts += line.rfind(*it, 0) == 0 ? 1 : 0;
        it = starts == 1 ? std::next(it) : fetches.erase(it);
    }
    return fetches;
}

bool sMentionsSearch(const std::string& client)
{
    return sUpper(client).find("SEARCH") != std::string::npos;
}

void sSelect(QELProxy::IMAPProxy& session, const uint8_t* data)
{
    QELProxy::IMAPCacheSite* site = QELProxy::IMAPCacheSite::GetInstance();
    QELProxyContext* header = &session.mailContext->header;
    session.state = QELProxy::kIMAPState_Authenticated;
    session.cacheServer =
        site->AcquireServer(header, reinterpret_cast<const unsigned char*>("fuzz-fetch"), 10);
    // A user of its own per run: the cache remembers kinds by UID.
    static unsigned long run = 0;
    const std::string user = "u" + std::to_string(++run);
    session.cacheUser = session.cacheServer->AcquireUser(
        header, reinterpret_cast<const unsigned char*>(user.data()), user.size());
    session.PreselectMailbox();
    QELProxy::IMAPMailbox& box = session.GetMailbox();
    const u32 count = 1 + data[0] % 24;
    box.SetUIDValidity(7);
    session.existsCount = count;
    box.SetCount(count);
    for (u32 seq = 1, uid = 0; seq <= count; ++seq)
        box.SetMessageUID(seq, uid += 1 + (data[1] & 7));
    box.SetName("INBOX");
    box.DoneSelecting();
    session.SelectMailbox();
    static const char kDecrypted[] = "Subject: cached\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
    for (u32 seq = 1; seq <= count; ++seq) {
        const u32 bit = 1u << ((seq - 1) % 8);
        if ((data[3] & bit) == 0)
            continue;
        box.SetQELEncoded(seq, true);
        if ((data[4] & bit) == 0)
            continue;
        QELMailBytes bytes;
        qelfuzz::Check(QELIOVecAppendDataCopy(bytes.get(), kDecrypted, sizeof kDecrypted - 1, 1) ==
                       0);
        session.CacheMessage(box.GetMessageUID(seq), *bytes.get());
    }
    session.state = QELProxy::kIMAPState_Selected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxy::SetBADResponseSleeper(&sNoSleep);
        QELProxyLibSetLoggingEventHandler(&sQuiet, nullptr);
        return QELProxyLibInit() == kQELError_NoErr;
    }();
    qelfuzz::Check(ready);
    if (size < 5)
        return 0;
    static const char* const kClumps[] = {
        "expensive-fetch-clump=52; passthrough-fetch-clump=3033",
        "expensive-fetch-clump=1; passthrough-fetch-clump=2",
        "expensive-fetch-clump=0; passthrough-fetch-clump=0",
        "expensive-fetch-clump=3; passthrough-fetch-clump=-1",
    };
    QELProxyLibSetEsotericOptions((data[1] & 8) != 0 ? "less-regex=1" : "less-regex=0");
    QELProxyLibSetEsotericOptions("search-uids=0; prefetch-sizes=0");
    QELProxyLibSetEsotericOptions(kClumps[(data[1] >> 4) & 3]);

    std::vector<std::string> pieces =
        sPieces(std::string_view(reinterpret_cast<const char*>(data) + 5, size - 5));
    const std::string client = pieces.front();
    pieces.erase(pieces.begin());

    qeltest::TestHost host;
    ScriptedServer server(std::move(pieces));
    host.OnServerWrite([&server](std::string_view written) { return server.Answer(written); });
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4b);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(proxy.get());
    imap->mail.clientData->maxBufferSize = 1 << 16;
    QELProxy::IMAPProxy& session = *imap->proxy;
    sSelect(session, data);
    const size_t before = host.ClientReceived().size();

    host.SetReadChunk(1 + data[2] % 61);
    host.ClientSends(client);
    for (size_t pass = 0; pass <= client.size() && session.state != QELProxy::kIMAPState_Ended;
         ++pass) {
        try {
            session.QueueNextClientCommand();
            session.RunNextClientCommand();
        } catch (const QELProxy::QELException&) {
            qelfuzz::Check(session.state == QELProxy::kIMAPState_Ended);
        }
    }
    session.client.Flush_nothrow();
    qelfuzz::Check(session.currentFetch == nullptr && session.currentFetchSet == nullptr);

    const std::string received = host.ClientReceived().substr(before);
    std::vector<std::string> heads;
    const bool whole = sWholeResponses(received, heads);
    qelfuzz::Check(whole);
    const bool clientSearched = sMentionsSearch(client);
    const std::set<std::string> fetchTags = sFetchTags(client);
    std::map<std::string, int> replies;
    for (const std::string& head : heads) {
        const std::string tag = head.substr(0, head.find(' '));
        if (tag == "*") {
            qelfuzz::Check(clientSearched || head.rfind("* SEARCH", 0) != 0);
            continue;
        }
        if (tag == "+")
            continue;
        qelfuzz::Check(!session.tagGenerator.IsOwn(tag) || client.find(tag) != std::string::npos);
        if (fetchTags.count(tag) != 0)
            qelfuzz::Check(++replies[tag] <= 1);
    }
    return 0;
}
