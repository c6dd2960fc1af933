// What the mail-layer fuzz targets share: a client that sends the input in
// reads of a size its first two bytes choose, a mail context reading from
// it with the maximum message size at 64 KiB, the loop that reads until
// the input is used up, and the end of a line in a read window.
#pragma once

#include "core/buffers/byte_window.h"
#include "mailproxy/common/mail_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"

namespace qelfuzz {

inline constexpr u8 kClient = 1;
inline constexpr u64 kMaximum = 65536;

// The client: the input after its first two bytes, delivered in chunks.
class MailPeer {
public:
    MailPeer(const uint8_t* data, size_t size)
        : fData(data + 2), fSize(size - 2), fChunk(1 + (data[0] | (size_t{data[1]} << 8)) % 4096)
    {
        fMail = static_cast<QELProxyMailContext*>(std::calloc(1, sizeof(QELProxyMailContext)));
        fMail->header.handler = &Deliver;
        fMail->header.userValue = this;
        Check(QELProxyMailInitializeContextData(&fMail->header) == 0);
        Check(QELProxyDataSetMaxBufferSize(fMail->clientData, kMaximum) == 0);
    }
    ~MailPeer()
    {
        QELProxyMailFreeContextData(&fMail->header);
        std::free(fMail);
    }
    MailPeer(const MailPeer&) = delete;
    MailPeer& operator=(const MailPeer&) = delete;

    // Needs at least two bytes of input.
    static bool Enough(size_t size) { return size >= 2; }
    QELProxyMailContext* Mail() const { return fMail; }

private:
    static QELError Deliver(QELProxyEvent* event, void* user)
    {
        auto* peer = static_cast<MailPeer*>(user);
        if (event->type != kQELProxyEvent_Read)
            return 0;
        QELProxyReadEvent& read = event->data.read;
        const size_t n =
            std::min({peer->fChunk, size_t{read.capacity}, peer->fSize - peer->fAt});
        std::memcpy(read.buffer, peer->fData + peer->fAt, n);
        peer->fAt += n;
        read.count = static_cast<u32>(n);
        return 0;
    }

    const u8* fData;
    size_t fSize;
    size_t fAt = 0;
    size_t fChunk;
    QELProxyMailContext* fMail = nullptr;
};

// Starts the library and `compile`s the patterns once, then feeds the input
// to a fresh peer and calls `readOne(mail, step)` with step 0, 1, 2 ...
// until it returns false.
template <typename ReadOne>
int RunPeer(const uint8_t* data, size_t size, QELError (*compile)(), ReadOne readOne)
{
    static const bool ready = [compile] {
        QELProxyLibInit();
        return compile() == 0;
    }();
    Check(ready);
    if (!MailPeer::Enough(size))
        return 0;
    MailPeer peer(data, size);
    for (u32 step = 0; readOne(peer.Mail(), step); ++step) {
    }
    return 0;
}

// The end of the first CR LF at or after `from` in the window, or 0.
inline u64 LineEndAfter(const QELProxyData* window, u64 from)
{
    const u8* data = window->buffer + window->dataOffset;
    for (u64 i = from; i + 1 < window->dataLength; ++i)
        if (data[i] == '\r' && data[i + 1] == '\n')
            return i + 2;
    return 0;
}

} // namespace qelfuzz
