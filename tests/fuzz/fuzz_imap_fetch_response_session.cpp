// libFuzzer target: server FETCH responses read by an IMAP4b session with a
// selected mailbox of six messages (UIDs 10 to 60): message 5 encrypted
// with its decrypted form cached, message 4 encrypted and not cached, while
// a client FETCH of messages 4 and 5 runs.
// Input: byte 0 chooses less-regex (bit 0), the host's processing action
// (bit 1: pass the original, else process without keys), whether the
// whole message is asked (bit 2) and the client's items (bits 4-5); byte 1
// the read size; the rest is what the server sends before the tagged reply.
// Invariants: the client receives whole responses (each line ends, every
// literal it announces is there in full); the cached message's bytes reach
// the client only in a response for message 5 with UID 50; the proxy sends
// the server nothing but the cancellation of a continuation request; the
// window's cursor never passes its data; no crash or leak.
#include "harness/test_host.h"
#include "imap/cache/imap_cache.h"
#include "imap/fetch/fetch_command_info.h"
#include "imap/fetch/fetch_mailbox_view.h"
#include "imap/frame/exception.h"
#include "imap/session/id_set_tree.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "mail/tree/mail_bytes.h"

#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

constexpr char kCachedMarker[] = "CACHED-PLAINTEXT-OF-UID-50";

QELError sQuiet(QELProxyEvent* /*event*/, void* /*user*/)
{
    return 0;
}

void sNoSleep(unsigned /*seconds*/)
{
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

// The count of the literal a line announces at its end ("{n}"), or -1.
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

// Splits what the client got into responses as a client reads them; false
// when a line does not end or a literal is cut short. Each response whose
// bytes hold the cached message must be message 5's, with UID 50, unless
// the server's own bytes carry that text (what it sends is its to show).
bool sWholeResponses(const std::string& received, bool serverSentMarker)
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
        const std::string_view response(received.data() + start, at - start);
        if (!serverSentMarker && response.find(kCachedMarker) != std::string_view::npos &&
            response.rfind("* 5 FETCH (UID 50 ", 0) != 0)
            return false;
    }
    return true;
}

// A continuation request is cancelled with "*"; nothing else goes out.
bool sOnlyCancellations(const std::string& sent)
{
    for (size_t at = 0; at < sent.size(); at += 3)
        if (sent.compare(at, 3, "*\r\n") != 0)
            return false;
    return true;
}

void sSelect(QELProxy::IMAPProxy& session)
{
    QELProxy::IMAPCacheSite* site = QELProxy::IMAPCacheSite::GetInstance();
    QELProxyContext* header = &session.mailContext->header;
    session.state = QELProxy::kIMAPState_Authenticated;
    session.cacheServer =
        site->AcquireServer(header, reinterpret_cast<const unsigned char*>("fuzz-server"), 11);
    session.cacheUser =
        session.cacheServer->AcquireUser(header, reinterpret_cast<const unsigned char*>("u"), 1);
    session.PreselectMailbox();
    QELProxy::IMAPMailbox& box = session.GetMailbox();
    box.SetUIDValidity(7);
    session.existsCount = 6;
    box.SetCount(6);
    for (u32 seq = 1; seq <= 6; ++seq)
        box.SetMessageUID(seq, 10 * seq);
    box.SetName("INBOX");
    box.DoneSelecting();
    session.SelectMailbox();
    box.SetQELEncoded(4, true);
    box.SetQELEncoded(5, true);
    const std::string decrypted =
        std::string("Subject: cached\r\nContent-Type: text/plain\r\n\r\n") + kCachedMarker + "\r\n";
    QELMailBytes bytes;
    qelfuzz::Check(QELIOVecAppendDataCopy(bytes.get(), decrypted.data(),
                                          static_cast<u32>(decrypted.size()), 1) == 0);
    session.CacheMessage(50, *bytes.get());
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
    if (size < 2)
        return 0;
    QELProxyLibSetEsotericOptions((data[0] & 1) != 0
                                      ? "less-regex=1; search-uids=0; prefetch-sizes=0"
                                      : "less-regex=0; search-uids=0; prefetch-sizes=0");
    static const char* const kItems[] = {
        "(FLAGS RFC822.SIZE)", "(UID BODY.PEEK[HEADER.FIELDS (Subject)] BODYSTRUCTURE)",
        "(ENVELOPE BODY RFC822.HEADER RFC822.TEXT)", "(INTERNALDATE BODY[1] BODY[]<0.20>)"};
    const bool whole = (data[0] & 4) != 0;
    const std::string line = std::string(" 4:5 ") + kItems[(data[0] >> 4) & 3];

    qeltest::TestHost host;
    const u8 action = (data[0] & 2) != 0 ? 3 : 1;
    host.OnEvent(kQELProxyEvent_ProcessMessage, [action](QELProxyEvent& event) {
        event.data.processMessage.options.action = action;
        return QELError{0};
    });
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4b);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(proxy.get());
    QELProxy::IMAPProxy& session = *imap->proxy;
    sSelect(session);
    qelfuzz::Check(host.ServerReceived().empty());

    ShadowView view(session.GetMailbox());
    host.ClientSends(line + "\r\n");
    QELProxy::QELProxyNewIMAP4FetchCommandInfo info(*imap, view, false);
    info.count = info.messageSet->Size();
    session.currentFetch = &info;
    session.currentFetchSet = std::make_shared<QELProxy::IDSetTree>();
    session.currentFetchSet->Insert(4);
    session.currentFetchSet->Insert(5);
    session.currentFetchNeedsSection = whole;

    host.SetReadChunk(1 + data[1] % 61);
    host.ServerSends(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    host.ServerSends("\r\nt1 OK done\r\n");
    try {
        QELProxy::EResponseType type = QELProxy::kIMAPResponse_Other;
        session.ReadUntilTaggedReply("t1", false, true, type, nullptr,
                                     QELProxy::IMAPProxy::kConsumeBuffer,
                                     QELProxy::IMAPProxy::kBlockingRead);
    } catch (const QELProxy::QELException&) {
    }
    session.client.Flush_nothrow();
    session.currentFetch = nullptr;
    session.currentFetchSet.reset();
    const QELProxyData* window = imap->mail.serverData;
    qelfuzz::Check(window == nullptr || window->cursor <= window->dataLength);
    qelfuzz::Check(sOnlyCancellations(host.ServerReceived()));
    const bool serverSentMarker =
        std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2).find(kCachedMarker) !=
        std::string_view::npos;
    qelfuzz::Check(sWholeResponses(host.ClientReceived(), serverSentMarker));
    return 0;
}
