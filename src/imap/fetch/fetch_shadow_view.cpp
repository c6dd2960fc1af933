#include "imap/fetch/fetch_shadow_view.h"

#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

namespace {

constexpr const char* kWhere = "ShadowFetchMailboxView";

template <class F>
u32 sAskShadow(F&& ask)
{
    try {
        return ask();
    } catch (const QELMatchNotFoundException&) {
        QEL_THROW(kWhere, kQELError_BadServerReply);
    }
}

} // namespace

ShadowFetchMailboxView::ShadowFetchMailboxView(IMAPProxy& proxy) : mailbox_(proxy.mailbox) {}

u32 ShadowFetchMailboxView::Count()
{
    return mailbox_ ? mailbox_->GetCount() : 0;
}

u32 ShadowFetchMailboxView::GetMessageUID(u32 seq)
{
    if (!mailbox_)
        QEL_THROW(kWhere, kQELError_BadParameters);
    return sAskShadow([&] { return mailbox_->GetMessageUID(seq); });
}

u32 ShadowFetchMailboxView::GetMessageIndex(u32 uid, u32 low, u32 high, unsigned long* below,
                                            unsigned long* above)
{
    if (!mailbox_)
        QEL_THROW(kWhere, kQELError_BadParameters);
    return sAskShadow([&] { return mailbox_->GetMessageIndex(uid, low, high, below, above); });
}

} // namespace QELProxy
