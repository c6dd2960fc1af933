// Deleting messages on the protocols' request: one message, a mailbox's
// messages, or a mailbox whose validity changed.
#include "QELerrors.h"
#include "core/log/locks.h"
#include "core/log/logging.h"
#include "mailproxy/cache/cache_store.h"
#include "mailproxy/cache/cache_test_seams.h"

namespace {

void sDeleteAll(QELProxyMailCacheMailbox* mailbox)
{
    QELProxyTreeCleanup(&mailbox->messages, QELProxyMailCacheDeleteByRule);
}

// Collects the messages nobody holds. While the cache is write-locked no
// message is taken or given up, so one pass sees what repeated passes would.
struct Unheld {
    QELProxyMailCacheMessage* chain = nullptr; // linked through `next`
};

bool sCollectUnheld(void* data, void* arg)
{
    auto* message = static_cast<QELProxyMailCacheMessage*>(data);
    if (!QELProxyTryLockingReaderWriterLockForWriting(message->lock))
        return true;
    QELProxyUnlockReaderWriterLock(message->lock);
    QELProxyMailCacheListUnlink(QELProxyMailCacheListOf(message), message);
    auto* unheld = static_cast<Unheld*>(arg);
    message->next = unheld->chain;
    unheld->chain = message;
    return true;
}

void sDeleteUnheld(QELProxyMailCacheMailbox* mailbox)
{
    Unheld unheld;
    QELProxyTreeTraverse(&mailbox->messages, sCollectUnheld, &unheld);
    while (unheld.chain != nullptr) {
        QELProxyMailCacheMessage* message = unheld.chain;
        unheld.chain = message->next;
        QELProxyTreeDelete(&mailbox->messages, QELProxyMailCacheCompareMessages, message,
                           nullptr);
        QELProxyMailCacheFreeMessage(message);
    }
}

// Runs `change` on the mailbox under the write lock, then removes the levels
// it left empty. A mailbox that is not cached is no error.
template <class Change>
QELError sChangeMailbox(QELProxyContextRef context, const u8* user, u32 userLength,
                        const u8* mailbox, u32 mailboxLength, const char* label, Change change)
{
    if (QELProxyMailCacheTestObserveChange)
        QELProxyMailCacheTestObserveChange(label, mailbox, mailboxLength);
    QELProxyMailCachePath path{};
    QELError err =
        QELProxyMailCacheMakePath(context, user, userLength, mailbox, mailboxLength, &path);
    if (IsQELError_Log(err, label))
        return err;
    QELProxyMailCacheHold hold(QELProxyMailCacheHold::Mode::Write);
    if (IsQELError_Log(hold.error(), label))
        return hold.error();
    if (QELProxyMailCacheMailbox* found = QELProxyMailCacheFindMailbox(path)) {
        change(found);
        QELProxyMailCacheRemoveEmptyLevels(found);
    }
    return kQELError_NoErr;
}

} // namespace

QELError QELProxyMailCacheDeleteMessage(QELProxyContextRef context, const u8* user,
                                        u32 userLength, const u8* mailbox, u32 mailboxLength,
                                        const u8* key, u32 keyLength)
{
    if (key == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "MailCache error: delete1");
    return sChangeMailbox(context, user, userLength, mailbox, mailboxLength,
                          "MailCache error: delete2", [&](QELProxyMailCacheMailbox* found) {
                              QELProxyMailCacheMessage* message =
                                  QELProxyMailCacheFindMessage(found, key, keyLength);
                              if (message == nullptr)
                                  return;
                              QELProxyTreeDelete(&found->messages,
                                                 QELProxyMailCacheCompareMessages, message,
                                                 nullptr);
                              QELProxyMailCacheDeleteByRule(message);
                          });
}

QELError QELProxyMailCacheDeleteMessagesInMailbox(QELProxyContextRef context, const u8* user,
                                                  u32 userLength, const u8* mailbox,
                                                  u32 mailboxLength, u8 unlockedOnly)
{
    return sChangeMailbox(context, user, userLength, mailbox, mailboxLength,
                          "MailCache error: mailbox1", [&](QELProxyMailCacheMailbox* found) {
                              if (unlockedOnly)
                                  sDeleteUnheld(found);
                              else
                                  sDeleteAll(found);
                          });
}

QELError QELProxyMailCacheCheckMailboxValidity(QELProxyContextRef context, const u8* user,
                                               u32 userLength, const u8* mailbox,
                                               u32 mailboxLength, u32 validity)
{
    return sChangeMailbox(context, user, userLength, mailbox, mailboxLength,
                          "MailCache error: validity1", [&](QELProxyMailCacheMailbox* found) {
                              if (found->validity != validity)
                                  sDeleteAll(found);
                          });
}
