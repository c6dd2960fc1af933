// libFuzzer target: the classic IMAP4 server-reply reader over a server that
// sends the input in reads of a size its first two bytes choose. The third
// byte sets the read's flags (relay the tagged reply, answer continuations,
// collect or relay SEARCH results, run as an internal fetch), the fourth the
// shadow's records, odd ones with their UID known; the
// reader then waits for tag "a1" again and again until the input is used
// up or the session closes. Invariants: the cursor never passes the data;
// the shadow never grows and `existsCount` stays within the largest
// mailbox; a known UID never changes; collected results keep their length;
// a closed session stops.
#include "core/buffers/byte_window.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_context.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"

namespace {

constexpr u64 kMaximum = 65536;
constexpr size_t kHeader = 4;

class ServerPeer {
public:
    ServerPeer(const uint8_t* data, size_t size)
        : fData(data + kHeader), fSize(size - kHeader),
          fChunk(1 + (data[0] | (size_t{data[1]} << 8)) % 4096)
    {
        fIMAP = static_cast<QELProxyIMAP4Context*>(std::calloc(1, sizeof(QELProxyIMAP4Context)));
        fIMAP->mail.header.handler = &Deliver;
        fIMAP->mail.header.userValue = this;
        qelfuzz::Check(QELProxyIMAP4NewContext(&fIMAP->mail.header) == 0);
        qelfuzz::Check(QELProxyDataSetMaxBufferSize(fIMAP->mail.serverData, kMaximum) == 0);
        qelfuzz::Check(QELProxyDataSetMaxBufferSize(fIMAP->mail.clientData, kMaximum) == 0);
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

private:
    static QELError Deliver(QELProxyEvent* event, void* user)
    {
        auto* peer = static_cast<ServerPeer*>(user);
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
    QELProxyIMAP4Context* fIMAP = nullptr;
};

void sCheck(QELProxyIMAP4Context& imap, u32 shadowed)
{
    const QELProxyData* window = imap.mail.serverData;
    qelfuzz::Check(window->cursor <= window->dataLength);
    qelfuzz::Check(window->dataOffset + window->dataLength <= window->bufferSize);
    qelfuzz::Check(QELProxyIMAP4CountShadowMessages(&imap.shadow) <= shadowed);
    qelfuzz::Check(imap.existsCount <= kQELProxyIMAP4MaxMailboxMessages);
    if (imap.searchResults != nullptr)
        qelfuzz::Check(std::strlen(imap.searchResults) == imap.searchResultsLength);
    // Expunges renumber the records, so only an untouched shadow is compared.
    if (QELProxyIMAP4CountShadowMessages(&imap.shadow) != shadowed)
        return;
    for (u32 n = 1; n <= shadowed; n += 2) {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        qelfuzz::Check(QELProxyIMAP4PeekShadowMessage(&imap, &record, n) == 0);
        qelfuzz::Check(record->uid == n * 3);
    }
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
    const u8 flags = data[2];
    const u32 shadowed = data[3];
    qelfuzz::Check(QELProxyIMAP4AllocShadowMessages(&imap.shadow, shadowed, flags & 16) == 0);
    for (u32 n = 1; n <= shadowed; ++n) {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        qelfuzz::Check(QELProxyIMAP4PeekShadowMessage(&imap, &record, n) == 0);
        record->uid = n * 3;
        record->flags |= (n & 1) ? kQELProxyIMAP4Message_UIDKnown : 0;
    }
    imap.existsCount = shadowed;
    imap.collectSEARCHResponses = (flags & 4) != 0;
    imap.relaySEARCHResponses = (flags & 8) != 0;
    imap.internalFetchActive = (flags & 32) != 0 ? 1 : 0;
    while (!peer.UsedUp() && imap.mail.state != kQELProxyMailStateClosing) {
        u8 type = 0;
        QELProxyMailMatch line{};
        const QELError err = QELProxyIMAP4ReadUntilTaggedReply(&imap, "a1", 2, flags & 1,
                                                               (flags >> 1) & 1, &type, &line);
        sCheck(imap, shadowed);
        if (err != 0)
            break;
        qelfuzz::Check(line.start >= 0 && line.end >= line.start &&
                       static_cast<u64>(line.end) <= imap.mail.serverData->dataLength);
        QELProxyMailFlushOutputBuffers(&imap.mail, 1, 1);
        QELProxyMailConsumeReadBuffer(&imap.mail, kIMAP4Server);
    }
    return 0;
}
