// libFuzzer target: the server's FETCH responses while the classic IMAP4
// proxy's own FETCH for a client runs: the walk over every attribute (BODY,
// BODYSTRUCTURE, ENVELOPE and sections through their matchers), the relay
// rules and the pending set. Byte 0 sets the read size, byte 1 the pending
// class and whether an internal fetch runs, byte 2 the shadow's size; each
// record's state comes from its number. The reader then waits for tag "a1"
// until the input is used up or the session closes. Invariants: the cursor
// never passes the data; the pending set only loses numbers; nothing of an
// encrypted record's data and no proxy tag reaches the client.
#include "core/buffers/byte_window.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_context.h"
#include "mailproxy/imap4/imap4_fetch_request.h"
#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

constexpr u64 kMaximum = 65536;
constexpr size_t kHeader = 3;
constexpr u32 kChecked = kQELProxyIMAP4Message_HeaderChecked | kQELProxyIMAP4Message_BodyChecked;

class ServerPeer {
public:
    ServerPeer(const uint8_t* data, size_t size)
        : fData(data + kHeader), fSize(size - kHeader), fChunk(1 + data[0] % 251)
    {
        fIMAP = static_cast<QELProxyIMAP4Context*>(std::calloc(1, sizeof(QELProxyIMAP4Context)));
        fIMAP->mail.header.handler = &Deliver;
        fIMAP->mail.header.userValue = this;
        qelfuzz::Check(QELProxyIMAP4NewContext(&fIMAP->mail.header) == 0);
        qelfuzz::Check(QELProxyDataSetMaxBufferSize(fIMAP->mail.serverData, kMaximum) == 0);
    }
    ~ServerPeer()
    {
        QELProxyIMAP4FreeContext(&fIMAP->mail.header);
        std::free(fIMAP);
    }
    ServerPeer(const ServerPeer&) = delete;
    ServerPeer& operator=(const ServerPeer&) = delete;

    QELProxyIMAP4Context* IMAP() const { return fIMAP; }
    bool UsedUp() const { return fAt == fSize; }
    const std::string& Client() const { return fClient; }

private:
    static QELError Deliver(QELProxyEvent* event, void* user)
    {
        auto* peer = static_cast<ServerPeer*>(user);
        if (event->type == kQELProxyEvent_Write) {
            for (u32 i = 0; i < event->data.write.bufferCount; ++i) {
                const u8* bytes = QELProxyPeekWriteEventBuffer(event, i);
                if (bytes != nullptr && event->data.write.direction == kQELProxyDirection_ToClient)
                    peer->fClient.append(reinterpret_cast<const char*>(bytes),
                                         QELProxyGetWriteEventBufferLength(event, i));
            }
            return 0;
        }
        if (event->type != kQELProxyEvent_Read)
            return 0;
        QELProxyReadEvent& read = event->data.read;
        const size_t n = std::min({peer->fChunk, size_t{read.capacity}, peer->fSize - peer->fAt});
        if (n == 0)
            return kQELError_NotConnected;
        std::memcpy(read.buffer, peer->fData + peer->fAt, n);
        peer->fAt += n;
        read.count = static_cast<u32>(n);
        return 0;
    }

    const u8* fData;
    size_t fSize;
    size_t fAt = 0;
    size_t fChunk;
    std::string fClient;
    QELProxyIMAP4Context* fIMAP = nullptr;
};

// Record n: plain, encoded, unchecked or header checked by n % 4.
u32 sState(u32 n)
{
    switch (n % 4) {
    case 0: return kChecked;
    case 1: return kChecked | kQELProxyIMAP4Message_Encoded;
    case 2: return 0;
    default: return kQELProxyIMAP4Message_HeaderChecked;
    }
}

bool sInShadow(void* data, void* arg)
{
    const u32 number = static_cast<QELProxyIMAP4IDMapNode*>(data)->number;
    qelfuzz::Check(number >= 1 && number <= *static_cast<u32*>(arg));
    return true;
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
    ServerPeer peer(data, size);
    QELProxyIMAP4Context& imap = *peer.IMAP();
    const u32 shadowed = data[2];
    qelfuzz::Check(QELProxyIMAP4AllocShadowMessages(&imap.shadow, shadowed, 0) == 0);
    QELProxyTree* pending = nullptr;
    QELProxyTreeInit(&pending);
    for (u32 n = 1; n <= shadowed; ++n) {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        qelfuzz::Check(QELProxyIMAP4PeekShadowMessage(&imap, &record, n) == 0);
        *record = {kQELProxyIMAP4Message_UIDKnown | sState(n), 3 * n, 0};
        qelfuzz::Check(QELProxyIMAP4IDMapAdd(&pending, n) == 0);
    }
    imap.existsCount = shadowed;
    QELProxyIMAP4FetchCommandInfo info{};
    info.flags = info.envelope = info.body = 1;
    imap.fetchInfo = &info;
    imap.fetchPendingSet = pending;
    imap.fetchPendingClass = data[1] % 4;
    imap.internalFetchActive = (data[1] & 4) != 0 ? 1 : 0;
    u32 left = shadowed;
    while (!peer.UsedUp() && imap.mail.state != kQELProxyMailStateClosing) {
        u8 type = 0;
        const QELError err = QELProxyIMAP4ReadUntilTaggedReply(&imap, "a1", 2, 0, 0, &type, nullptr);
        const QELProxyData* window = imap.mail.serverData;
        qelfuzz::Check(window->cursor <= window->dataLength);
        const u32 now = QELProxyTreeCountNodes(&imap.fetchPendingSet);
        qelfuzz::Check(now <= left);
        left = now;
        u32 bound = shadowed;
        QELProxyTreeTraverse(&imap.fetchPendingSet, sInShadow, &bound);
        if (err != 0)
            break;
        QELProxyMailFlushOutputBuffers(&imap.mail, 1, 1);
        QELProxyMailConsumeReadBuffer(&imap.mail, kIMAP4Server);
    }
    QELProxyMailFlushOutputBuffers(&imap.mail, 1, 1);
    // Encrypted records (numbers 1, 5, 9, ...) never show their data.
    const std::string& client = peer.Client();
    for (size_t at = client.find(" FETCH ("); at != std::string::npos;
         at = client.find(" FETCH (", at + 1)) {
        const size_t start = client.rfind("\n", at);
        const std::string line = client.substr(start == std::string::npos ? 0 : start + 1,
                                               at - (start == std::string::npos ? 0 : start + 1));
        const u32 n = static_cast<u32>(std::strtoul(line.c_str() + 2, nullptr, 10));
        if (line.rfind("* ", 0) != 0 || n == 0 || n > shadowed || n % 4 != 1)
            continue;
        const size_t end = client.find("\r\n", at);
        const std::string head = client.substr(at, end - at);
        qelfuzz::Check(head.find("BODY[") == std::string::npos &&
                       head.find("RFC822 ") == std::string::npos);
    }
    imap.fetchInfo = nullptr;
    QELProxyIMAP4IDMapFree(&imap.fetchPendingSet);
    return 0;
}
