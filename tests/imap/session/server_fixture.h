// A session of its own per table row: a fresh test host and IMAP4b context
// that Fresh() replaces, on top of the session fixture's library setup.
#pragma once

#include <memory>

#include "imap/session/session_fixture.h"

class ServerSideTest : public IMAPSessionTest {
protected:
    void SetUp() override
    {
        IMAPSessionTest::SetUp();
        Fresh();
    }
    void TearDown() override
    {
        context.reset();
        peer.reset();
        IMAPSessionTest::TearDown();
    }
    void Fresh()
    {
        context.reset();
        peer = std::make_unique<qeltest::TestHost>();
        context = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_IMAP4b);
        ASSERT_EQ(context->created(), kQELError_NoErr);
        own = reinterpret_cast<QELProxyNewIMAP4Context*>(context->get());
    }
    QELProxy::IMAPProxy& S() { return *own->proxy; }
    QELProxyMailContext& M() { return own->mail; }

    std::unique_ptr<qeltest::TestHost> peer;
    std::unique_ptr<qeltest::HostedContext> context;
    QELProxyNewIMAP4Context* own = nullptr;
};
