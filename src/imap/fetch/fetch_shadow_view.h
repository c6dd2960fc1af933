// The selected-mailbox shadow as the FETCH request reader sees it.
#pragma once

#include <memory>

#include "imap/fetch/fetch_mailbox_view.h"

namespace QELProxy {

class IMAPMailbox;
class IMAPProxy;

// Without a shadow the mailbox counts as empty. A server line the shadow
// cannot read while it asks for UIDs fails with -12594, never with the
// no-match that would be answered as the client's syntax error.
class ShadowFetchMailboxView : public FetchMailboxView {
public:
    explicit ShadowFetchMailboxView(IMAPProxy& proxy);

    u32 Count() override;
    u32 GetMessageUID(u32 seq) override;
    u32 GetMessageIndex(u32 uid, u32 low, u32 high, unsigned long* below,
                        unsigned long* above) override;

private:
    std::shared_ptr<IMAPMailbox> mailbox_;
};

} // namespace QELProxy
