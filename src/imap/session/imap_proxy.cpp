// Building and ending a session, the session loop and the mailbox hooks.
#include "imap/session/imap_proxy.h"

#include "core/log/logging.h"
#include "core/service/tuning_options.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/scope_exit.h"
#include "imap/session/test_seams.h"

namespace QELProxy {

namespace {

constexpr i32 kMaxIMAPLatencyMs = 9999;

} // namespace

IMAPProxy::IMAPProxy(QELProxyNewIMAP4Context& context)
    : Proxy(context.mail.header),
      context(context),
      server(context.mail),
      client(context.mail),
      mailContext(&context.mail)
{
    if (QELProxyIMAPTestSessionConstructionResult != nullptr)
        QEL_THROW_IF_ERROR("IMAPProxy", QELProxyIMAPTestSessionConstructionResult());
    // Output toward either peer waits up to this long to be written with
    // what follows it.
    const i32 latency = QELProxyGetEsotericOption(kQELProxyOption_IMAPLatency);
    if (latency >= 1 && latency <= kMaxIMAPLatencyMs)
        mailContext->flushIntervalMs = static_cast<u32>(latency);
}

IMAPProxy::~IMAPProxy()
{
    // Each step on its own: a failing unselect must not keep the cache
    // nodes referenced for ever.
    QELProxySwallowAll([this] { UnselectMailbox(); });
    QELProxySwallowAll([this] { ReleaseCacheUser(); });
    QELProxySwallowAll([this] { ReleaseCacheServer(); });
}

void IMAPProxy::FilterStream()
{
    // Whatever ends the session, the server's pending output leaves first,
    // then the client's.
    IMAPServerConnection serverSide = server;
    IMAPClientConnection clientSide = client;
    ScopeExit flush([&serverSide, &clientSide] {
        serverSide.Flush_nothrow();
        clientSide.Flush_nothrow();
    });

    ConnectToServer();
    try {
        while (state != kIMAPState_Ended) {
            UpdateShadowMailbox();
            QueueNextClientCommand();
            RunNextClientCommand();
        }
    } catch (const QELNetworkException& e) {
        QELProxyContext* header = &mailContext->header;
        _qelProxyLogDebug(header, "IMAP connection dropped: connected to server = %s",
                          mailContext->serverConnected ? "yes" : "no");
        _qelProxyLogDebug(header, "IMAP session ended with network error %s at %s", e.what(),
                          e.loc().c_str());
    }
    if (endReason != kQELError_NoErr)
        QEL_THROW("FilterStream", endReason);
}

void IMAPProxy::PreselectMailbox()
{
    // The shadow is bound to a cache mailbox of the login's cache user.
    if (cacheUser == nullptr)
        return;
    mailbox = std::make_shared<IMAPMailbox>(*this, processingOff != 0, true);
}

void IMAPProxy::SelectMailbox()
{
    state = kIMAPState_Selected;
}

void IMAPProxy::UnselectMailbox()
{
    if (QELProxyIMAPTestUnselectResult != nullptr)
        QEL_THROW_IF_ERROR("UnselectMailbox", QELProxyIMAPTestUnselectResult());
    existsCount = 0;
    mailbox.reset();
    state = kIMAPState_Authenticated;
}

IMAPMailbox& IMAPProxy::GetMailbox()
{
    if (!mailbox)
        QELException::Throw("GetMailbox", __LINE__, kQELError_InternalError,
                            "called with null mailbox.");
    return *mailbox;
}

void IMAPProxy::UpdateShadowMailbox()
{
    if (state != kIMAPState_Selected)
        return;
    if (mailbox && (mailbox->GetCount() != existsCount || existsSeen != 0 ||
                    mailbox->IsRefetchPending()))
        mailbox->SetCount(existsCount);
    existsSeen = 0;
}

void IMAPProxy::SetExtraSearchCriteria(std::string_view criteria)
{
    std::string copy(criteria);
    QELProxyContext* header = &mailContext->header;
    QEL_THROW_IF_ERROR("SetExtraSearchCriteria", QELProxyLockContextForWriting(header));
    extraSearchCriteria_.swap(copy);
    QELProxyUnlockContext(header);
}

std::string IMAPProxy::ExtraSearchCriteria() const
{
    QELProxyContext* header = &mailContext->header;
    QEL_THROW_IF_ERROR("ExtraSearchCriteria", QELProxyLockContextForReading(header));
    std::string copy;
    try {
        copy = extraSearchCriteria_;
    } catch (...) {
        QELProxyUnlockContext(header);
        throw;
    }
    QELProxyUnlockContext(header);
    return copy;
}

} // namespace QELProxy
