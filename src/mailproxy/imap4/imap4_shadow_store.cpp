// The shadow's records. Removal marks a record and keeps a Fenwick tree of
// live records, so that expunging a whole mailbox one "* 1 EXPUNGE" at a
// time stays O(n log n) instead of moving the later records every time.
#include "mailproxy/imap4/imap4_shadow_store.h"

#include <cstdlib>
#include <cstring>

#include "core/journal/journal.h"

namespace {

// Marks a removed record while removals wait for compaction; never set on a
// record a caller sees.
constexpr u32 kRemoved = 0x80000000u;
constexpr u32 kPreChecked =
    kQELProxyIMAP4Message_HeaderChecked | kQELProxyIMAP4Message_BodyChecked;

// Moves the live records down over the removed ones and drops the tree.
void sCompact(QELProxyIMAP4ShadowMailbox& shadow)
{
    if (shadow.liveRanks == nullptr)
        return;
    u32 kept = 0;
    for (u32 slot = 0; slot < shadow.slots; ++slot) {
        if ((shadow.messages[slot].flags & kRemoved) == 0)
            shadow.messages[kept++] = shadow.messages[slot];
    }
    shadow.slots = kept;
    std::free(shadow.liveRanks);
    shadow.liveRanks = nullptr;
}

// A tree over `slots` records, all live: node i covers the i & -i slots
// that end at slot i (from 1).
bool sBuildRanks(QELProxyIMAP4ShadowMailbox& shadow)
{
    auto* ranks = static_cast<u32*>(std::malloc((static_cast<size_t>(shadow.slots) + 1) * sizeof(u32)));
    if (ranks == nullptr)
        return false;
    ranks[0] = 0;
    for (u32 i = 1; i <= shadow.slots; ++i)
        ranks[i] = i & (0u - i);
    shadow.liveRanks = ranks;
    return true;
}

// The slot (from 0) of the index-th live record, 1 <= index <= count.
u32 sSlotOf(const QELProxyIMAP4ShadowMailbox& shadow, u32 index)
{
    if (shadow.liveRanks == nullptr)
        return index - 1;
    u32 step = 1;
    while (step <= shadow.slots / 2)
        step <<= 1;
    u32 position = 0;
    u32 left = index;
    for (; step != 0; step >>= 1) {
        const u32 next = position + step;
        if (next <= shadow.slots && shadow.liveRanks[next] < left) {
            position = next;
            left -= shadow.liveRanks[next];
        }
    }
    return position; // the slot after `position` (from 1), from 0
}

void sMarkRemoved(QELProxyIMAP4ShadowMailbox& shadow, u32 slot)
{
    shadow.messages[slot].flags |= kRemoved;
    for (u32 i = slot + 1; i <= shadow.slots; i += i & (0u - i))
        --shadow.liveRanks[i];
}

void sJournalRecord(const QELProxyIMAP4Context& imap, u32 index,
                    const QELProxyIMAP4MailboxMessage& record)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("shadow-msg", imap.mail.header.journalNode);
    QELDBG_SetInteger(node, "index", static_cast<i32>(index));
    QELDBG_SetBoolean(node, "uidk", (record.flags & kQELProxyIMAP4Message_UIDKnown) != 0);
    QELDBG_SetBoolean(node, "header", (record.flags & kQELProxyIMAP4Message_HeaderChecked) != 0);
    QELDBG_SetBoolean(node, "body", (record.flags & kQELProxyIMAP4Message_BodyChecked) != 0);
    QELDBG_SetBoolean(node, "encoded", (record.flags & kQELProxyIMAP4Message_Encoded) != 0);
    QELDBG_SetInteger(node, "uid", static_cast<i32>(record.uid));
    QELDBG_SetInteger(node, "size", static_cast<i32>(record.size));
    QELDBG_EndNode(node);
}

} // namespace

QELError QELProxyIMAP4AllocShadowMessages(QELProxyIMAP4ShadowMailbox* shadow, u32 n,
                                          u8 preChecked)
{
    if (shadow == nullptr)
        return kQELError_BadParameters;
    sCompact(*shadow);
    if (n > UINT32_MAX - shadow->slots)
        return kQELError_OutOfMemory;
    const u32 wanted = shadow->slots + n;
    if (wanted > shadow->capacity) {
        u32 capacity = shadow->capacity < 16 ? 16 : shadow->capacity;
        while (capacity < wanted)
            capacity = capacity > UINT32_MAX / 2 ? wanted : capacity * 2;
        void* grown = std::realloc(shadow->messages,
                                   static_cast<size_t>(capacity) * sizeof(QELProxyIMAP4MailboxMessage));
        if (grown == nullptr)
            return kQELError_OutOfMemory;
        shadow->messages = static_cast<QELProxyIMAP4MailboxMessage*>(grown);
        shadow->capacity = capacity;
    }
    const QELProxyIMAP4MailboxMessage fresh{preChecked != 0 ? kPreChecked : 0u, 0, 0};
    for (u32 slot = shadow->slots; slot < wanted; ++slot)
        shadow->messages[slot] = fresh;
    shadow->slots = wanted;
    shadow->count += n;
    return kQELError_NoErr;
}

u32 QELProxyIMAP4CountShadowMessages(const QELProxyIMAP4ShadowMailbox* shadow)
{
    return shadow != nullptr ? shadow->count : 0;
}

QELError QELProxyIMAP4PeekShadowMessage(QELProxyIMAP4Context* imap,
                                        QELProxyIMAP4MailboxMessage** out, u32 index)
{
    if (out != nullptr)
        *out = nullptr;
    if (imap == nullptr || out == nullptr || index < 1 || index > imap->shadow.count)
        return kQELError_BadParameters;
    sCompact(imap->shadow);
    *out = &imap->shadow.messages[index - 1];
    sJournalRecord(*imap, index, **out);
    return kQELError_NoErr;
}

QELError QELProxyIMAP4RemoveShadowMessage(QELProxyIMAP4ShadowMailbox* shadow, u32 index,
                                          QELProxyIMAP4MailboxMessage* removed)
{
    if (shadow == nullptr || index < 1 || index > shadow->count)
        return kQELError_BadParameters;
    if (shadow->liveRanks == nullptr && index < shadow->count && !sBuildRanks(*shadow)) {
        // No memory for the tree: this one removal moves the later records.
        if (removed != nullptr)
            *removed = shadow->messages[index - 1];
        std::memmove(&shadow->messages[index - 1], &shadow->messages[index],
                     static_cast<size_t>(shadow->slots - index) * sizeof(QELProxyIMAP4MailboxMessage));
        --shadow->slots;
        --shadow->count;
        return kQELError_NoErr;
    }
    if (shadow->liveRanks == nullptr) {
        // The last record: nothing moves.
        if (removed != nullptr)
            *removed = shadow->messages[index - 1];
        --shadow->slots;
        --shadow->count;
        return kQELError_NoErr;
    }
    const u32 slot = sSlotOf(*shadow, index);
    if (removed != nullptr)
        *removed = shadow->messages[slot];
    sMarkRemoved(*shadow, slot);
    --shadow->count;
    return kQELError_NoErr;
}

void QELProxyIMAP4FreeShadow(QELProxyIMAP4ShadowMailbox* shadow)
{
    if (shadow == nullptr)
        return;
    std::free(shadow->messages);
    std::free(shadow->liveRanks);
    *shadow = QELProxyIMAP4ShadowMailbox{};
}
