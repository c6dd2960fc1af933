// Fixture of the mail-layer tests: the library initialised with the real
// mail layer, every log entry captured, the seams disarmed afterwards, and
// helpers for a MsgWorkOnly context and a context of a non-mail service.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QELproxy.h"
#include "QELdyndebug.h"
#include "QELsdk.h"
#include "core/journal_recorder.h"
#include "core/journal/journal_traffic.h"
#include "core/log_capture.h"
#include "core/service/service_registry.h"
#include "core/service/service_table.h"
#include "core/service/tuning_options.h"
#include "harness/test_host.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/seams.h"

class MailLayerTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        LogEverything();
        ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    }
    void TearDown() override
    {
        while (QELProxyLibCleanup() == kQELError_NoErr) {
        }
        mailtest::ResetSeams();
        QELProxyLibSetEsotericOptions("new-imap=0");
        QELProxyMailSetMaxMessageCacheSize(0x8000000);
        QELProxyLibSetEsotericOptions(kQELProxyDefaultEsotericOptions);
        LogCapture::TearDown();
    }

    // True when an entry at `level` begins with `text`.
    bool Logged(u8 level, std::string_view text) const
    {
        for (const CapturedEntry& entry : entries)
            if (entry.level == level && std::string_view(entry.visible).substr(0, text.size()) == text)
                return true;
        return false;
    }
    // True when any entry holds `text` anywhere.
    bool AnyEntryHolds(std::string_view text) const
    {
        for (const CapturedEntry& entry : entries)
            if (entry.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    static QELProxyMailContext* Mail(QELProxyContextRef context)
    {
        return reinterpret_cast<QELProxyMailContext*>(context);
    }

    qeltest::TestHost host;
};

// A MsgWorkOnly context of the harness's host as the mail context under test.
class MailContextTest : public MailLayerTest {
protected:
    void SetUp() override
    {
        MailLayerTest::SetUp();
        proxy = std::make_unique<qeltest::HostedContext>(host, kQELProxyService_MsgWorkOnly);
        ASSERT_EQ(proxy->created(), kQELError_NoErr);
        mail = Mail(proxy->get());
    }
    void TearDown() override
    {
        proxy.reset();
        MailLayerTest::TearDown();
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

    std::unique_ptr<qeltest::HostedContext> proxy;
    QELProxyMailContext* mail = nullptr;
};

// The same with the journal library loaded and every journal operation
// recorded.
class MailJournalContextTest : public MailContextTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
        MailContextTest::SetUp();
        ASSERT_TRUE(recorder.Attach());
        // What stream-begin does for a new connection: this context may have
        // an earlier test's address.
        QELProxyJournalResetTraffic();
    }
    void TearDown() override
    {
        MailContextTest::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
    }

    // The bytes every traffic dump ("buff") of the journal kept, in order.
    std::vector<std::string> JournalTraffic() const
    {
        std::vector<std::string> dumps;
        for (u64 id : recorder.Named("buff"))
            dumps.push_back(recorder.Node(id).Data(kQELDBG_Tag_Bytes));
        return dumps;
    }

    JournalRecorder recorder;
};

// A context of the OSCAR row made from header-only routines, as small as a
// non-mail context really is; the row's registration is put back afterwards.
class HeaderOnlyContext {
public:
    HeaderOnlyContext()
    {
        const int row = QELProxyFindServiceRow(kQELProxyService_OSCAR);
        fFound = QELProxyRegisteredService(static_cast<u16>(row));
        QELProxyRegisterService(kQELProxyService_OSCAR, &kHeaderOnly);
        fProxy = std::make_unique<qeltest::HostedContext>(fHost, kQELProxyService_OSCAR);
    }
    ~HeaderOnlyContext()
    {
        fProxy.reset();
        QELProxyRegisterService(kQELProxyService_OSCAR, fFound);
    }
    QELProxyContextRef get() const { return fProxy->get(); }

private:
    static constexpr QELProxyServiceRoutines kHeaderOnly = {
        sizeof(QELProxyContext), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const QELProxyServiceRoutines* fFound = nullptr;
    qeltest::TestHost fHost;
    std::unique_ptr<qeltest::HostedContext> fProxy;
};
