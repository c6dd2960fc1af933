// Sorting a message set by what the shadow knows, and the classic cache's
// answer for one message of the selected mailbox.
#include "mailproxy/imap4/imap4_shadow.h"

#include "mailproxy/cache/message_cache.h"
#include "mailproxy/imap4/imap4_message_sets.h"

namespace {

constexpr u32 kChecked = kQELProxyIMAP4Message_HeaderChecked | kQELProxyIMAP4Message_BodyChecked;

struct FilterState {
    QELProxyIMAP4Context* imap;
    QELProxyTree** encoded;
    QELProxyTree** unchecked;
    QELProxyTree** encodedCached;
    QELProxyTree** encodedUncached;
    QELError result;
};

QELError sAddTo(QELProxyTree** set, u32 number)
{
    return set != nullptr ? QELProxyIMAP4IDMapAdd(set, number) : kQELError_NoErr;
}

QELError sSortEncoded(FilterState& state, const QELProxyIMAP4MailboxMessage& record, u32 number)
{
    QELError err = sAddTo(state.encoded, number);
    if (err != kQELError_NoErr || (state.encodedCached == nullptr && state.encodedUncached == nullptr))
        return err;
    bool decoded = false;
    const bool cached = (record.flags & kQELProxyIMAP4Message_UIDKnown) != 0 &&
                        QELProxyIMAP4IsMessageCached(state.imap, record.uid, &decoded);
    return sAddTo(cached ? state.encodedCached : state.encodedUncached, number);
}

bool sFilterTraverse(void* data, void* arg)
{
    auto& state = *static_cast<FilterState*>(arg);
    const u32 number = static_cast<const QELProxyIMAP4IDMapNode*>(data)->number;
    QELProxyIMAP4MailboxMessage* record = nullptr;
    QELError err = QELProxyIMAP4GetShadowMessage(state.imap, &record, number,
                                                 kQELProxyIMAP4Access_FetchWindow);
    if (err == kQELError_NoErr) {
        if ((record->flags & kChecked) != kChecked)
            err = sAddTo(state.unchecked, number);
        else if ((record->flags & kQELProxyIMAP4Message_Encoded) != 0)
            err = sSortEncoded(state, *record, number);
    }
    state.result = err;
    return err == kQELError_NoErr;
}

void sEmpty(QELProxyTree** set)
{
    if (set != nullptr)
        QELProxyIMAP4IDMapFree(set);
}

} // namespace

QELError QELProxyIMAP4FilterIDMapIntoNewIDMap(QELProxyIMAP4Context* imap, QELProxyTree** set,
                                              QELProxyTree** encoded, QELProxyTree** unchecked,
                                              QELProxyTree** encodedCached,
                                              QELProxyTree** encodedUncached)
{
    QELProxyTree** outs[] = {encoded, unchecked, encodedCached, encodedUncached};
    for (QELProxyTree** out : outs)
        sEmpty(out);
    if (imap == nullptr || set == nullptr)
        return kQELError_BadParameters;
    FilterState state{imap, encoded, unchecked, encodedCached, encodedUncached, kQELError_NoErr};
    QELProxyTreeTraverse(set, &sFilterTraverse, &state);
    if (state.result != kQELError_NoErr) {
        // The stop's own code: a dead connection is not a lack of memory.
        for (QELProxyTree** out : outs)
            sEmpty(out);
    }
    return state.result;
}

bool QELProxyIMAP4IsMessageCached(QELProxyIMAP4Context* imap, u32 uid, bool* decoded)
{
    if (decoded != nullptr)
        *decoded = false;
    if (imap == nullptr || imap->mail.serverAddress == 0 || imap->mail.serverPort == 0 ||
        imap->mailboxName == nullptr)
        return false;
    static const u8 kNoUser[1] = {0};
    const u8* user = imap->mail.userName != nullptr ? imap->mail.userName : kNoUser;
    QELProxyMailCacheMessage* message = QELProxyMailCacheRetrieveAndLockMessage(
        &imap->mail.header, user, imap->mail.userNameLength,
        reinterpret_cast<const u8*>(imap->mailboxName), imap->mailboxNameLength,
        reinterpret_cast<const u8*>(&uid), sizeof uid);
    if (message == nullptr)
        return false;
    if (decoded != nullptr)
        *decoded = message->decoded != 0;
    QELProxyMailCacheUnlockMessage(message);
    return true;
}
