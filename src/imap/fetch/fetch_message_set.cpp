// The message set of a FETCH as sequence numbers.
#include <algorithm>
#include <utility>
#include <vector>

#include "imap/fetch/fetch_command_info.h"
#include "imap/fetch/fetch_mailbox_view.h"
#include "imap/fetch/fetch_number.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

constexpr const char* kWhere = "QELProxyNewIMAP4FetchCommandInfo";

struct SetReader {
    std::string_view text;
    size_t pos = 0;
    bool isUID;
    FetchMailboxView& mailbox;
    u32 count;
    bool starKnown = false;
    u32 star = 0;

    // A number or "*"; anything else (or a number past 32 bits) is no match.
    u32 ReadEnd()
    {
        if (pos < text.size() && text[pos] == '*') {
            ++pos;
            if (!starKnown) {
                // In UID FETCH "*" is the last message's UID.
                star = isUID && count != 0 ? mailbox.GetMessageUID(count) : count;
                starKnown = true;
            }
            return star;
        }
        size_t used = 0;
        const u32 value = ParseUInt32Prefix(reinterpret_cast<const unsigned char*>(text.data()) + pos,
                                            text.size() - pos, &used);
        if (used == 0)
            QEL_THROW(kWhere, kQELError_MatchNotFound);
        pos += used;
        return value;
    }
};

// Positions low..high of the messages whose UIDs lie in [a, b].
std::pair<u32, u32> UIDRangeToPositions(FetchMailboxView& mailbox, u32 count, u32 a, u32 b)
{
    unsigned long below = 0, above = 0;
    u32 low = mailbox.GetMessageIndex(a, 1, count, &below, &above);
    if (low == 0)
        low = static_cast<u32>(std::min<unsigned long>(above, static_cast<unsigned long>(count) + 1));
    if (low == 0 || low > count)
        return {1, 0};
    below = above = 0;
    u32 high = mailbox.GetMessageIndex(b, low, count, &below, &above);
    if (high == 0)
        high = static_cast<u32>(std::min<unsigned long>(below, count));
    return {low, high};
}

} // namespace

void AddFetchMessageSet(std::string_view text, bool isUID, FetchMailboxView& mailbox,
                        IDSetTree& set)
{
    const u32 count = mailbox.Count();
    SetReader reader{text, 0, isUID, mailbox, count};
    // Ranges are gathered, merged and only then inserted, so a set that names
    // the same messages many times costs no more than naming them once.
    std::vector<std::pair<u32, u32>> ranges;
    for (;;) {
        u32 a = reader.ReadEnd();
        u32 b = a;
        if (reader.pos < text.size() && text[reader.pos] == ':') {
            ++reader.pos;
            b = reader.ReadEnd();
        }
        if (a > b)
            std::swap(a, b);
        if (count != 0) {
            if (isUID) {
                const auto [low, high] = UIDRangeToPositions(mailbox, count, a, b);
                if (low <= high)
                    ranges.emplace_back(low, high);
            } else if (a == b) {
                if (a != 0 && a <= count)
                    ranges.emplace_back(a, a);
            } else {
                a = std::max<u32>(a, 1);
                b = std::min(b, count);
                if (a <= b)
                    ranges.emplace_back(a, b);
            }
        }
        if (reader.pos == text.size())
            break;
        if (text[reader.pos] != ',')
            QEL_THROW(kWhere, kQELError_MatchNotFound);
        ++reader.pos;
    }
    std::sort(ranges.begin(), ranges.end());
    u32 next = 1; // the first number not yet inserted
    for (const auto& [low, high] : ranges) {
        for (u32 n = std::max(low, next); n <= high && n != 0; ++n)
            if (set.Insert(n) == 0)
                QEL_THROW(kWhere, kQELError_OutOfMemory);
        if (high >= next)
            next = high + 1;
        if (next == 0)
            break; // past 4294967295
    }
}

} // namespace QELProxy
