// A mail context of the test host for the IMAP4b frame's tests, with the
// journal library loaded and recorded, and every log entry captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QELproxy.h"
#include "core/journal_recorder.h"
#include "core/log_capture.h"
#include "harness/test_host.h"
#include "mailproxy/common/mail_context.h"

class IMAPFrameTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        LogEverything();
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
        ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
        ASSERT_TRUE(recorder.Attach());
        proxy = std::make_unique<qeltest::HostedContext>(host, kQELProxyService_MsgWorkOnly);
        ASSERT_EQ(proxy->created(), kQELError_NoErr);
        mail = reinterpret_cast<QELProxyMailContext*>(proxy->get());
    }
    void TearDown() override
    {
        proxy.reset();
        while (QELProxyLibCleanup() == kQELError_NoErr) {
        }
        QELProxyLibSetDebugJournalPath(nullptr);
        LogCapture::TearDown();
    }

    // The bytes of every write event toward `direction`, in order.
    std::vector<std::string> Writes(u8 direction) const
    {
        std::vector<std::string> writes;
        for (const qeltest::HostEvent& event : host.Events())
            if (event.type == kQELProxyEvent_Write && event.direction == direction)
                writes.push_back(event.bytes);
        return writes;
    }
    bool Logged(const std::string& text) const
    {
        for (const CapturedEntry& entry : entries)
            if (entry.visible == text)
                return true;
        return false;
    }

    qeltest::TestHost host;
    std::unique_ptr<qeltest::HostedContext> proxy;
    QELProxyMailContext* mail = nullptr;
    JournalRecorder recorder;
};
