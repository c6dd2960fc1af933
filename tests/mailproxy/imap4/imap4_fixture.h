// Fixture of the classic IMAP4 tests: port 143 routed to the classic row for
// the test (and put back after it), a context of that row on the harness's
// host, and its record.
#pragma once

#include <memory>
#include <string>

#include "mailproxy/imap4/imap4_context.h"
#include "mailproxy/imap4/imap4_seams.h"
#include "mailproxy/mail_fixture.h"

class ClassicIMAP4Test : public MailLayerTest {
protected:
    void SetUp() override
    {
        MailLayerTest::SetUp();
        ASSERT_EQ(QELProxyLibSetEsotericOptions("new-imap=0"), kQELError_NoErr);
    }
    void TearDown() override
    {
        proxy.reset();
        imap4test::ResetSeams();
        MailLayerTest::TearDown(); // puts the default tuning back
    }

    // A fresh context of the classic row; the host's script is set first.
    QELProxyIMAP4Context* NewContext()
    {
        proxy = std::make_unique<qeltest::HostedContext>(host, kQELProxyService_IMAP4);
        EXPECT_EQ(proxy->created(), kQELError_NoErr);
        return reinterpret_cast<QELProxyIMAP4Context*>(proxy->get());
    }

    std::unique_ptr<qeltest::HostedContext> proxy;
};
