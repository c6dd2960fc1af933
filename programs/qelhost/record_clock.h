// The per-record deadline of one side's reads. A record (a command line, a
// reply, an AUTH step, a message body) starts at the first read after
// qelhost last wrote toward that side, and the time its reads may wait counts
// from that start, not from the last byte: a peer that trickles bytes cannot
// hold a connection longer than the timeout. A record that brings bytes at
// the minimum data rate earns one more second per `rate` bytes, so a large
// message that keeps moving is not cut.
#pragma once

#include <chrono>

#include "QELtypes.h"

namespace qelhost {

// A command or reply line with its CR LF at the library's line bound: a
// record longer than this can only be message data.
constexpr u64 kLongestRecordLine = 65536 + 2;

class RecordClock {
public:
    using Clock = std::chrono::steady_clock;

    // The deadline of a read's wait; opens a record when none is open. With
    // `rate` 0 there is no rate rule: a record past kLongestRecordLine bytes
    // then waits `timeout` from each read, as a stalled read would.
    Clock::time_point deadline(std::chrono::milliseconds timeout, u32 rate);
    void noteRead(u64 count) { bytes_ += count; }
    // Something went toward the peer: its next bytes are a new record.
    void noteWrite() { open_ = false; }

private:
    bool open_ = false;
    Clock::time_point start_{};
    u64 bytes_ = 0;
};

} // namespace qelhost
