// An IMAP4b context of the test host with the journal library loaded and
// recorded, every log entry captured, and the BAD back-off's pauses
// recorded instead of slept. Tests reach the session through the context
// record and set its state directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QELproxy.h"
#include "core/journal_recorder.h"
#include "core/log_capture.h"
#include "harness/test_host.h"
#include "imap/frame/connection.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_proxy.h"

class IMAPSessionTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        LogEverything();
        Slept().clear();
        previousSleeper = QELProxy::SetBADResponseSleeper(&RecordSleep);
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
        ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
        ASSERT_TRUE(recorder.Attach());
        proxy = std::make_unique<qeltest::HostedContext>(host, kQELProxyService_IMAP4b);
        ASSERT_EQ(proxy->created(), kQELError_NoErr);
        imap = reinterpret_cast<QELProxyNewIMAP4Context*>(proxy->get());
        ASSERT_NE(imap->proxy, nullptr);
    }
    void TearDown() override
    {
        proxy.reset();
        while (QELProxyLibCleanup() == kQELError_NoErr) {
        }
        QELProxyLibSetDebugJournalPath(nullptr);
        QELProxy::SetBADResponseSleeper(previousSleeper);
        LogCapture::TearDown();
    }

    QELProxy::IMAPProxy& session() { return *imap->proxy; }
    QELProxyMailContext& mail() { return imap->mail; }

    bool Logged(const std::string& text) const
    {
        for (const CapturedEntry& entry : entries)
            if (entry.visible == text)
                return true;
        return false;
    }
    bool LogHolds(const std::string& text) const
    {
        for (const CapturedEntry& entry : entries)
            if (entry.visible.find(text) != std::string::npos)
                return true;
        return false;
    }

    static std::vector<unsigned>& Slept()
    {
        static std::vector<unsigned> slept;
        return slept;
    }
    static void RecordSleep(unsigned seconds) { Slept().push_back(seconds); }

    qeltest::TestHost host;
    std::unique_ptr<qeltest::HostedContext> proxy;
    QELProxyNewIMAP4Context* imap = nullptr;
    JournalRecorder recorder;
    QELProxy::BADResponseSleepProc previousSleeper = nullptr;
};
