// Fixture of the mail-layer tests: the library initialised with the real
// mail layer, every log entry captured, the seams disarmed afterwards, and
// helpers for a MsgWorkOnly context and a context of a non-mail service.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "QELproxy.h"
#include "QELsdk.h"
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
