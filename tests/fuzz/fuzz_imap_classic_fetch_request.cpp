// libFuzzer target: a client's FETCH arguments (after "FETCH") read by the
// classic IMAP4 proxy. Byte 0 chooses the shadow's size, byte 1 whether it
// is a UID FETCH; the rest is the client's line, literals included, the
// proxy's continuations going nowhere. Invariants: a failure leaves the
// request zeroed and the set empty; a success holds only numbers of the
// shadow, section types 1 to 6, field names that are printable ASCII, and
// items for the server's FETCH without a line break.
#include "core/buffers/byte_window.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/imap4/imap4_context.h"
#include "mailproxy/imap4/imap4_fetch_request.h"
#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

constexpr size_t kHeader = 2;

struct ClientPeer {
    const u8* data;
    size_t size;
    size_t at = 0;

    static QELError Deliver(QELProxyEvent* event, void* user)
    {
        auto* peer = static_cast<ClientPeer*>(user);
        if (event->type != kQELProxyEvent_Read)
            return 0; // writes go nowhere
        if (event->data.read.direction != kQELProxyDirection_FromClient)
            return kQELError_NotConnected;
        QELProxyReadEvent& read = event->data.read;
        const size_t n = std::min(size_t{read.capacity}, peer->size - peer->at);
        if (n == 0)
            return kQELError_NotConnected;
        std::memcpy(read.buffer, peer->data + peer->at, n);
        peer->at += n;
        read.count = static_cast<u32>(n);
        return 0;
    }
};

bool sNumberInShadow(void* data, void* arg)
{
    const u32 number = static_cast<QELProxyIMAP4IDMapNode*>(data)->number;
    qelfuzz::Check(number >= 1 && number <= *static_cast<u32*>(arg));
    return true;
}

void sCheckSuccess(const QELProxyIMAP4FetchCommandInfo& info, QELProxyTree** set, u32 count)
{
    QELProxyTreeTraverse(set, sNumberInShadow, &count);
    for (u32 i = 0; i < info.sectionCount; ++i) {
        const QELProxyIMAP4FetchBodySectionInfo& section = info.sections[i];
        qelfuzz::Check(section.sectionType >= 1 && section.sectionType <= 6);
        for (u32 n = 0; n < section.HeaderList->count; ++n) {
            const QELIOVecItem& name = section.HeaderList->items[n];
            qelfuzz::Check(name.length > 0);
            for (u32 b = 0; b < name.length; ++b)
                qelfuzz::Check(name.data[b] != '\r' && name.data[b] != '\n' && name.data[b] != 0 &&
                               name.data[b] < 0x80);
        }
    }
    const std::string items = QELProxyIMAP4PassthroughItems(info);
    qelfuzz::Check(items.find_first_of("\r\n") == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxyLibInit();
        return QELProxyIMAP4Pattern(1)->engine != nullptr || QELProxyIMAP4Init() == 0;
    }();
    qelfuzz::Check(ready);
    if (size < kHeader)
        return 0;
    ClientPeer peer{data + kHeader, size - kHeader};
    auto* imap = static_cast<QELProxyIMAP4Context*>(std::calloc(1, sizeof(QELProxyIMAP4Context)));
    imap->mail.header.handler = &ClientPeer::Deliver;
    imap->mail.header.userValue = &peer;
    qelfuzz::Check(QELProxyIMAP4NewContext(&imap->mail.header) == 0);
    qelfuzz::Check(QELProxyDataSetMaxBufferSize(imap->mail.clientData, 65536) == 0);
    const u32 count = data[0];
    qelfuzz::Check(QELProxyIMAP4AllocShadowMessages(&imap->shadow, count, 0) == 0);
    for (u32 n = 1; n <= count; ++n) {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        qelfuzz::Check(QELProxyIMAP4PeekShadowMessage(imap, &record, n) == 0);
        *record = {kQELProxyIMAP4Message_UIDKnown, 7 * n, 100};
    }
    imap->existsCount = count;
    imap->uidCommand = data[1] & 1;
    QELProxyIMAP4FetchCommandInfo info{};
    QELProxyTree* set = nullptr;
    QELProxyTreeInit(&set);
    const QELError err = QELProxyIMAP4InitFetchCommandInfoFromClient(imap, &info, &set);
    if (err == kQELError_NoErr) {
        sCheckSuccess(info, &set, count);
    } else {
        qelfuzz::Check(info.sectionCount == 0 && info.sections == nullptr && info.flags == 0);
        qelfuzz::Check(QELProxyTreeCountNodes(&set) == 0);
    }
    QELProxyIMAP4FreeFetchCommandInfo(&info);
    QELProxyIMAP4IDMapFree(&set);
    QELProxyIMAP4FreeContext(&imap->mail.header);
    std::free(imap);
    return 0;
}
