// The mail layer inside the library's life: MsgWorkOnly contexts, the
// layer's start failing at each pattern, repeated stops, and the options
// changed on one thread while another reads them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/log/log_levels.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/layer/mail_layer.h"
#include "mailproxy/mail_fixture.h"

namespace {

using qeltest::HostedContext;

class MailLayer : public MailLayerTest {};

TEST_F(MailLayer, MsgWorkOnlyContextsRunNoConnection)
{
    {
        HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
        ASSERT_EQ(proxy.created(), kQELError_NoErr);
        EXPECT_STREQ(QELProxyPeekServiceName(proxy.get()), "MsgWorkOnly");
        EXPECT_EQ(proxy.Run(), kQELError_NotAvailable);
        EXPECT_TRUE(host.Events().empty());
    }
    // Everything a context holds goes with it (LSan checks at exit).
    QELContext* sdk = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &sdk), kQELError_NoErr);
    QELOptionList* list = nullptr;
    ASSERT_EQ(QELBuildOptionList(&list, QELOArmorOutput(1), QELOLastOption), kQELError_NoErr);
    for (int i = 0; i < 1000; ++i) {
        QELProxyContextRef context = nullptr;
        ASSERT_EQ(QELProxyNewContext(sdk, kQELProxyService_MsgWorkOnly, &qeltest::TestHost::Handler,
                                     &host, &context),
                  kQELError_NoErr);
        if (i % 100 == 0) {
            QELProxyEvent auth{};
            auth.type = kQELProxyEvent_Authentication;
            auth.context = context;
            EXPECT_EQ(QELProxyMailSetAdditionalEncryptAndSignOptions(context, list), 0);
            EXPECT_EQ(QELProxyMailSetAdditionalDecryptVerifyOptions(context, list), 0);
            EXPECT_EQ(QELProxyMailSetHostNameOption(context, "mx.example"), 0);
            EXPECT_EQ(QELProxyMailAuthenticationEvent_SetAccountGUID(&auth, "guid"), 0);
        }
        ASSERT_EQ(QELProxyFreeContext(context), kQELError_NoErr);
    }
    QELFreeOptionList(list);
    QELFreeContext(sdk);
}

std::vector<const QELRegEx*> AllPatterns()
{
    return {&gQELProxyMailLineRegEx,         &gQELProxyMailFWSRegEx,
            &gQELProxyMailBase64LineRegEx,   &gQELProxyMailBase64StringRegEx,
            &gQELProxyMailEndOfLineRegEx,    QELProxyMailSASLParameterRegEx(),
            &gQELProxyMailAUTHBase64LineRegEx, &gQELProxyMailAUTHBase64StringRegEx};
}

size_t CompiledPatterns()
{
    size_t count = 0;
    for (const QELRegEx* regex : AllPatterns())
        count += regex->magic != 0 ? 1 : 0;
    return count;
}

TEST_F(MailLayer, AFailedPatternUndoesTheLayersStart)
{
    EXPECT_EQ(CompiledPatterns(), kQELProxyMailPatternCount);
    ASSERT_EQ(QELProxyLibCleanup(), kQELError_NoErr);
    EXPECT_EQ(CompiledPatterns(), 0u);

    for (u32 k = 0; k < kQELProxyMailPatternCount; ++k) {
        mailtest::FailPattern(k, kQELError_PatternCompile);
        EXPECT_EQ(QELProxyLibInit(), kQELError_PatternCompile) << k;
        // Patterns 0 to k-1 were compiled, then freed by the layer's stop.
        std::vector<u32> asked;
        for (u32 i = 0; i <= k; ++i)
            asked.push_back(i);
        EXPECT_EQ(mailtest::PatternsAsked(), asked);
        EXPECT_EQ(CompiledPatterns(), 0u) << k;
        EXPECT_EQ(QELProxyLibCleanup(), kQELError_NotInitialized);
    }
    mailtest::FailPattern(~0u, 0);
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    EXPECT_EQ(CompiledPatterns(), kQELProxyMailPatternCount);
    EXPECT_EQ(QELProxyLibCleanup(), kQELError_NoErr);
    EXPECT_EQ(QELProxyLibCleanup(), kQELError_NotInitialized);
    QELProxyMailCleanup(); // a stop after the stop does nothing
    EXPECT_EQ(CompiledPatterns(), 0u);
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
}

// Setters that take the context's write lock on one thread, the getters and
// the cache limit on another; the ThreadSanitizer build checks the rest.
TEST_F(MailLayer, OptionsChangeWhileAnotherThreadReadsThem)
{
    gGlobalLogLevel = kQELProxyLogLevel_Standard; // no debug entries
    HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    QELOptionList* list = nullptr;
    ASSERT_EQ(QELBuildOptionList(&list, QELOArmorOutput(1), QELOLastOption), kQELError_NoErr);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const u32 size = QELProxyMailGetMaxMessageSizeOption(proxy.get());
            EXPECT_TRUE(size == 65536 || size == 1000000 || size == 20971520) << size;
            EXPECT_EQ(QELProxyMailGetTLSWithServerOption(proxy.get()), 2);
            EXPECT_NE(QELProxyMailGetHostNameOption(proxy.get()), nullptr);
            const u32 limit = QELProxyMailGetMaxMessageCacheSize();
            EXPECT_TRUE(limit == 1000000 || limit == 2000000 || limit == 134217728) << limit;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const bool odd = (i & 1) != 0;
        EXPECT_EQ(QELProxyMailSetMaxMessageSizeOption(proxy.get(), odd ? 65536 : 1000000), 0);
        EXPECT_EQ(QELProxyMailSetAdditionalEncryptAndSignOptions(proxy.get(), odd ? list : nullptr), 0);
        EXPECT_EQ(QELProxyMailSetAdditionalDecryptVerifyOptions(proxy.get(), odd ? nullptr : list), 0);
        QELProxyMailSetMaxMessageCacheSize(odd ? 1000000 : 2000000);
    }
    done.store(true);
    reader.join();
    QELFreeOptionList(list);
}

} // namespace
