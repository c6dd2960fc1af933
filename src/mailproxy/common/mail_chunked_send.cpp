// Chunked sends: chunks gathered across segments, each written at once, with
// the progress callback on the layer's clock.
#include "mailproxy/common/mail_chunked_send.h"

#include <algorithm>
#include <cstring>
#include <string.h>

#include "mailproxy/common/mail_clock.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_output.h"

namespace {

// Walks the segments in order and hands out chunks: in place when a chunk
// lies inside one segment, else gathered into the chunk buffer.
class ChunkReader {
public:
    ChunkReader(u32 count, const QELIOVecItem* segments) : fCount(count), fSegments(segments) {}
    ~ChunkReader() { explicit_bzero(fGathered, sizeof fGathered); }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The next chunk; length 0 at the end.
    const u8* Next(u32* length)
    {
        Skip();
        if (fIndex == fCount) {
            *length = 0;
            return nullptr;
        }
        const QELIOVecItem& segment = fSegments[fIndex];
        if (segment.length - fOffset >= kQELProxyMailChunkSize || fIndex + 1 == fCount) {
            *length = std::min(segment.length - fOffset, kQELProxyMailChunkSize);
            const u8* chunk = segment.data + fOffset;
            fOffset += *length;
            return chunk;
        }
        u32 gathered = 0;
        for (Skip(); fIndex < fCount && gathered < kQELProxyMailChunkSize; Skip()) {
            const QELIOVecItem& piece = fSegments[fIndex];
            const u32 n = std::min(piece.length - fOffset, kQELProxyMailChunkSize - gathered);
            std::memcpy(fGathered + gathered, piece.data + fOffset, n);
            gathered += n;
            fOffset += n;
        }
        *length = gathered;
        return fGathered;
    }

private:
    // Steps over finished and empty segments.
    void Skip()
    {
        while (fIndex < fCount && fOffset >= fSegments[fIndex].length) {
            ++fIndex;
            fOffset = 0;
        }
    }

    u32 fCount;
    const QELIOVecItem* fSegments;
    u32 fIndex = 0;
    u32 fOffset = 0;
    u8 fGathered[kQELProxyMailChunkSize];
};

QELError sSendChunks(QELProxyMailContext* mail, u8 direction, u32 count,
                     const QELIOVecItem* segments, QELProxyMailProgressProc progress, void* user)
{
    u32 total = 0;
    if (mail == nullptr || !QELProxyMailSegmentsTotal(count, segments, &total))
        return kQELError_BadParameters;
    // What the buffer holds was sent before these bytes and leaves first.
    QELError err = QELProxyMailFlushOutputBuffer(mail, direction);
    ChunkReader reader(count, segments);
    u32 sent = 0;
    u32 nextCallback = 0; // the first chunk always reports
    u32 length = 0;
    for (const u8* chunk; err == kQELError_NoErr && (chunk = reader.Next(&length)) != nullptr;) {
        QELProxyMailLogSend(mail, direction, chunk, length);
        err = QELProxyMailWriteNow(mail, direction, chunk, length);
        if (err != kQELError_NoErr)
            break;
        sent += length;
        const u32 now = QELProxyMailSeconds();
        if (progress != nullptr && now >= nextCallback) {
            nextCallback = now + kQELProxyMailProgressInterval;
            // The callback's code ends the send; it is not a send failure.
            const QELError stop = progress(user, now, sent, total);
            if (stop != kQELError_NoErr)
                return stop;
        }
    }
    return QELProxyMailSendFailed(mail, direction, err);
}

} // namespace

QELError QELProxyMailSendBuffersIdle(QELProxyMailContext* mail, u8 direction, u32 count,
                                     const QELIOVecItem* segments,
                                     QELProxyMailProgressProc progress, void* user)
{
    return sSendChunks(mail, direction, count, segments, progress, user);
}
