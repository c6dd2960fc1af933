// libFuzzer target: a client's FETCH or UID FETCH line read at the client
// cursor of an IMAP4b session of the test host, against a scripted mailbox.
// Input: byte 0 the message count (0 to 255) and byte 1 the step between
// UIDs (bit 7: UID FETCH); byte 2 the read size; the rest is the client's
// line after the command word.
// Invariants: every member of the set is a message of the mailbox; every
// header-field name is a true field name; the cursor never passes the data;
// the client sees nothing but literal continuations, the server nothing; no
// crash or leak.
#include "harness/test_host.h"
#include "imap/fetch/fetch_command_info.h"
#include "imap/fetch/fetch_mailbox_fake.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_proxy.h"

#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

QELError sQuiet(QELProxyEvent* /*event*/, void* /*user*/)
{
    return 0;
}

bool sOnlyContinuations(const std::string& sent)
{
    static const std::string kContinuation = "+ Ready for additional command text\r\n";
    for (size_t at = 0; at < sent.size(); at += kContinuation.size())
        if (sent.compare(at, kContinuation.size(), kContinuation) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxyLibSetLoggingEventHandler(&sQuiet, nullptr);
        return QELProxyLibInit() == kQELError_NoErr;
    }();
    qelfuzz::Check(ready);
    if (size < 3)
        return 0;
    std::vector<u32> uids;
    for (u32 i = 0, uid = 0; i < data[0]; ++i)
        uids.push_back(uid += 1 + (data[1] & 0x7F));
    FakeFetchMailbox mailbox(uids);
    const bool isUID = (data[1] & 0x80) != 0;

    qeltest::TestHost host;
    host.SetReadChunk(1 + data[2] % 61);
    host.ClientSends(std::string(reinterpret_cast<const char*>(data) + 3, size - 3));
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4b);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(proxy.get());
    imap->mail.clientData->maxBufferSize = 1 << 16;

    try {
        const QELProxy::QELProxyNewIMAP4FetchCommandInfo info(*imap, mailbox, isUID);
        qelfuzz::Check(info.messageSet->Empty() || (info.messageSet->First() >= 1 &&
                                                    info.messageSet->Last() <= uids.size()));
        for (const auto& section : info.sections)
            for (const std::string& name : section.HeaderList)
                qelfuzz::Check(QELProxy::IsHeaderFieldName(name));
    } catch (const QELProxy::QELException&) {
    }
    const QELProxyData* window = imap->mail.clientData;
    qelfuzz::Check(window == nullptr || window->cursor <= window->dataLength);
    qelfuzz::Check(sOnlyContinuations(host.ClientReceived()));
    qelfuzz::Check(host.ServerReceived().empty());
    return 0;
}
