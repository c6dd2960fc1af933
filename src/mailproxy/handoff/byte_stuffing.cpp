// Dot-stuffing by rebuilding the vector in one pass: the message's segments
// are appended again, split where a line begins with the stuffing byte,
// with a one-byte segment between the pieces. The first piece of a segment
// keeps the segment's ownership, since it starts where the segment's buffer
// starts; the later pieces refer into it.
#include "mailproxy/handoff/byte_stuffing.h"

#include <cstdlib>
#include <cstring>

#include "core/buffers/iovec.h"
#include "core/log/logging.h"

namespace {

class Stuffer {
public:
    explicit Stuffer(u8* byte) : fByte(byte) {}

    // Appends the segment's pieces and the insertions inside it.
    QELError Segment(const u8* data, u32 length, i32 kind)
    {
        if (length == 0)
            return 0;
        fData = data;
        fKind = kind;
        fPieceStart = 0;
        QELError err = 0;
        if (fAtLineStart && data[0] == *fByte)
            err = Cut(0);
        for (const u8* p = data; err == 0;) {
            const auto* lf = static_cast<const u8*>(std::memchr(p, '\n', static_cast<size_t>(data + length - p)));
            if (lf == nullptr)
                break;
            const u32 at = static_cast<u32>(lf - data);
            const bool crBefore = at > 0 ? data[at - 1] == '\r' : fLastByte == '\r';
            if (crBefore && at + 1 < length && data[at + 1] == *fByte)
                err = Cut(at + 1);
            p = lf + 1;
        }
        if (err == 0)
            err = Piece(length);
        fAtLineStart = data[length - 1] == '\n' && (length >= 2 ? data[length - 2] == '\r' : fLastByte == '\r');
        fLastByte = data[length - 1];
        return err;
    }

    QELIOVec& Out() { return fOut; }
    bool Inserted() const { return fInserted; }

private:
    // The piece before `at`, then the byte; the next piece starts at `at`.
    QELError Cut(u32 at)
    {
        QELError err = Piece(at);
        if (err == 0)
            err = QELIOVecAppendData(&fOut, fByte, 1, fInserted ? kQELIOVecReference : kQELIOVecOwned);
        if (err == 0)
            fInserted = true;
        return err;
    }

    // Appends [fPieceStart, end): with the segment's ownership when it starts
    // at the segment's start. Never an empty piece: the vector would free an
    // empty owned one at once.
    QELError Piece(u32 end)
    {
        if (end == fPieceStart)
            return 0;
        const QELError err = QELIOVecAppendData(&fOut, fData + fPieceStart, end - fPieceStart,
                                                fPieceStart == 0 ? fKind : kQELIOVecReference);
        if (err == 0)
            fPieceStart = end;
        return err;
    }

    u8* fByte;
    QELIOVec fOut{};
    bool fInserted = false;
    bool fAtLineStart = true;  // the first segment's first byte begins a line
    u8 fLastByte = 0;
    const u8* fData = nullptr;
    i32 fKind = 0;
    u32 fPieceStart = 0;
};

// Gives up the segments of a vector whose buffers another vector owns.
void sDisown(QELIOVec& vector)
{
    for (u32 i = 0; i < vector.count; ++i)
        vector.kinds[i] = kQELIOVecReference;
    QELFreeIOVecData(&vector);
}

} // namespace

QELError QELProxyMailByteStuffIOVecLines(QELIOVec* vector, u8 byte)
{
    if (vector == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELProxyMailByteStuffIOVecLines");
    if (vector->count == 0)
        return 0;
    auto* stuffing = static_cast<u8*>(std::malloc(1));
    if (stuffing == nullptr)
        return QELProxyLogResult(kQELError_OutOfMemory, "QELProxyMailByteStuffIOVecLines");
    *stuffing = byte;
    Stuffer stuffer(stuffing);
    QELError err = 0;
    for (u32 i = 0; i < vector->count && err == 0; ++i)
        err = stuffer.Segment(vector->items[i].data, vector->items[i].length, vector->kinds[i]);
    if (err != 0 || !stuffer.Inserted()) {
        // The vector keeps its segments; the rebuilt one owns nothing.
        sDisown(stuffer.Out());
        std::free(stuffing);
        return QELProxyLogResult(err, "QELProxyMailByteStuffIOVecLines");
    }
    QELIOVec& out = stuffer.Out();
    out.reserve = vector->reserve;
    vector->reserve = nullptr;
    sDisown(*vector);
    *vector = out;
    return 0;
}
