// The host's connection options of a mail context: refusals of contexts that
// hold no mail record, the defaults, TLS values, server identity, maximum
// message size, extra option lists and the classic cache limit.
#include <gtest/gtest.h>

#include <functional>

#include "mailproxy/mail_fixture.h"

namespace {

using qeltest::HostedContext;

constexpr u8 kCritical = kQELProxyLogLevel_Critical;
constexpr u8 kDebug = kQELProxyLogLevel_Debug;

class ConnectionOptions : public MailLayerTest {};

// Runs first so the process-wide cache limit is still the initial one.
TEST_F(ConnectionOptions, DefaultsOfANewContext)
{
    EXPECT_EQ(QELProxyMailGetMaxMessageCacheSize(), 134217728u);
    HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    EXPECT_EQ(QELProxyMailGetTLSWithServerOption(proxy.get()), 2);
    EXPECT_EQ(QELProxyMailGetTLSWithClientOption(proxy.get()), 2);
    u32 address = 1;
    u16 port = 1;
    EXPECT_EQ(QELProxyMailGetServerIdentityOption(proxy.get(), &address, &port), kQELError_NoErr);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(QELProxyMailGetMaxMessageSizeOption(proxy.get()), 20971520u);

    char machine[256] = {};
    std::string expected = "localhost";
    if (QELGetHostName(machine, sizeof machine) == kQELError_NoErr && machine[0] != '\0') {
        expected = machine;
        if (expected.back() == '.')
            expected.pop_back();
    }
    EXPECT_STREQ(QELProxyMailGetHostNameOption(proxy.get()), expected.c_str());

    const QELProxyMailContext* mail = Mail(proxy.get());
    EXPECT_EQ(mail->state, 0);
    EXPECT_EQ(mail->additionalEncodeOptions, nullptr);
    EXPECT_EQ(mail->accountGUID, nullptr);
    for (const QELProxyData* window : {mail->clientData, mail->serverData}) {
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->bufferSize, 65536u);
        EXPECT_EQ(window->maxBufferSize, 104857600u);
        EXPECT_EQ(window->growthStep, 0u);
    }
    EXPECT_EQ(mail->clientOutput.used, 0u);
    EXPECT_EQ(mail->serverOutput.used, 0u);
    EXPECT_EQ(mail->flushIntervalMs, 0u);
}

// A null handle and the handle of a smaller, non-mail record are refused the
// same way, and nothing is written into the non-mail record (ASan sees it).
TEST_F(ConnectionOptions, ContextsWithoutAMailRecordAreRefused)
{
    HeaderOnlyContext other;
    ASSERT_NE(other.get(), nullptr);
    struct Case {
        std::function<i64(QELProxyContextRef)> call;
        i64 result;
        u8 level;
        const char* text;
    };
    u32 address = 0;
    u16 port = 0;
    const Case cases[] = {
        {[](auto c) { return QELProxyMailSetTLSWithServerOption(c, 1); }, -12000, kDebug,
         "Unable to set TLS option for server (-12000)"},
        {[](auto c) { return QELProxyMailSetTLSWithClientOption(c, 1); }, -12000, kDebug,
         "Unable to set TLS option for client (-12000)"},
        {[](auto c) { return QELProxyMailGetTLSWithServerOption(c); }, 2, kCritical,
         "QELProxyMailGetTLSWithServerOption passed an invalid proxy!!!"},
        {[](auto c) { return QELProxyMailGetTLSWithClientOption(c); }, 2, kCritical,
         "QELProxyMailGetTLSWithClientOption passed an invalid proxy!!!"},
        {[](auto c) { return QELProxyMailSetServerIdentityOption(c, 1, 2); }, -12000, kCritical,
         "Unable to set server identity option"},
        {[&](auto c) { return QELProxyMailGetServerIdentityOption(c, &address, &port); }, -12000,
         kCritical, "QELProxyMailGetServerIdentityOption passed an invalid proxy!!!"},
        {[](auto c) { return QELProxyMailSetHostNameOption(c, "mx"); }, -12000, kCritical,
         "Unable to set hostname"},
        {[](auto c) { return QELProxyMailGetHostNameOption(c) == nullptr ? 0 : 1; }, 0, kCritical,
         "QELProxyMailGetHostNameOption passed an invalid proxy!!!"},
        {[](auto c) { return QELProxyMailSetMaxMessageSizeOption(c, 100000); }, -12000, kCritical,
         "unable to set maximum message size"},
        {[](auto c) { return QELProxyMailGetMaxMessageSizeOption(c); }, 0, kCritical,
         "QELProxyMailGetMaxMessageSize passed an invalid proxy!!!"},
        {[](auto c) { return QELProxyMailSetAdditionalEncryptAndSignOptions(c, nullptr); }, -12000,
         kCritical, "unable to set additional encrypt and sign options"},
        {[](auto c) { return QELProxyMailSetAdditionalDecryptVerifyOptions(c, nullptr); }, -12000,
         kCritical, "Unable to set additional decrypt and verify options"},
    };
    for (QELProxyContextRef context : {QELProxyContextRef{nullptr}, other.get()}) {
        for (const Case& c : cases) {
            entries.clear();
            EXPECT_EQ(c.call(context), c.result) << c.text;
            EXPECT_TRUE(Logged(c.level, c.text)) << c.text;
        }
    }
}

TEST_F(ConnectionOptions, TLSValuesAndTheirWords)
{
    HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    struct Case {
        u8 option;
        u8 stored;
        const char* word;
    };
    const Case cases[] = {{1, 1, "don't allow"}, {2, 2, "allow"},   {3, 3, "require"},
                          {0, 3, "require"},     {4, 3, "require"}, {255, 3, "require"}};
    for (const Case& c : cases) {
        entries.clear();
        EXPECT_EQ(QELProxyMailSetTLSWithServerOption(proxy.get(), c.option), kQELError_NoErr);
        EXPECT_EQ(QELProxyMailGetTLSWithServerOption(proxy.get()), c.stored) << int{c.option};
        EXPECT_EQ(Only(), std::string("Set TLS with server option: ") + c.word);
        EXPECT_EQ(QELProxyMailSetTLSWithClientOption(proxy.get(), c.option), kQELError_NoErr);
        EXPECT_EQ(QELProxyMailGetTLSWithClientOption(proxy.get()), c.stored) << int{c.option};
        EXPECT_EQ(Only(), std::string("Set TLS with client option: ") + c.word);
    }
}

TEST_F(ConnectionOptions, ServerIdentityInHostOrder)
{
    HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    entries.clear();
    EXPECT_EQ(QELProxyMailSetServerIdentityOption(proxy.get(), 0xC0A80001, 587), kQELError_NoErr);
    EXPECT_EQ(Only(), "Set server identity option: 192.168.0.1:587");
    u32 address = 0;
    u16 port = 0;
    EXPECT_EQ(QELProxyMailGetServerIdentityOption(proxy.get(), &address, &port), kQELError_NoErr);
    EXPECT_EQ(address, 0xC0A80001u);
    EXPECT_EQ(port, 587);
    EXPECT_EQ(QELProxyMailGetServerIdentityOption(proxy.get(), nullptr, &port),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailGetServerIdentityOption(proxy.get(), &address, nullptr),
              kQELError_BadParameters);
}

TEST_F(ConnectionOptions, MaximumMessageSizeMovesBothWindowsOrNeither)
{
    HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    QELProxyMailContext* mail = Mail(proxy.get());

    entries.clear();
    EXPECT_EQ(QELProxyMailSetMaxMessageSizeOption(proxy.get(), 65535), kQELError_BufferTooSmall);
    EXPECT_TRUE(Logged(kCritical, "maximum message size must be at least 64K"));
    EXPECT_EQ(QELProxyMailGetMaxMessageSizeOption(proxy.get()), 20971520u);
    EXPECT_EQ(mail->clientData->maxBufferSize, 104857600u);

    entries.clear();
    EXPECT_EQ(QELProxyMailSetMaxMessageSizeOption(proxy.get(), 65536), kQELError_NoErr);
    EXPECT_TRUE(Logged(kDebug, "set maximum message size to 65536 bytes"));
    EXPECT_EQ(QELProxyMailGetMaxMessageSizeOption(proxy.get()), 65536u);
    EXPECT_EQ(mail->clientData->maxBufferSize, 65536u);
    EXPECT_EQ(mail->serverData->maxBufferSize, 65536u);

    // The server window refuses: the client window gets its maximum back.
    mailtest::FailWindowMaximum(mail->serverData);
    entries.clear();
    EXPECT_EQ(QELProxyMailSetMaxMessageSizeOption(proxy.get(), 1000000), kQELError_OutOfMemory);
    EXPECT_TRUE(Logged(kCritical, "unable to set maximum message size error=-11999"));
    EXPECT_EQ(QELProxyMailGetMaxMessageSizeOption(proxy.get()), 65536u);
    EXPECT_EQ(mail->clientData->maxBufferSize, 65536u);
    EXPECT_EQ(mail->serverData->maxBufferSize, 65536u);
}

struct ListSide {
    const char* name;
    QELError (*set)(QELProxyContextRef, QELOptionList*);
    QELOptionList* QELProxyMailContext::*field;
    const char* failure;
};

class ExtraOptionLists : public MailLayerTest, public ::testing::WithParamInterface<ListSide> {};

// A copy may be used (read) by the crypto layer; a freed one would be caught
// by ASan here, a leaked one by LSan at exit.
void ExpectUsable(QELOptionList* list)
{
    QELOptionList* probe = nullptr;
    ASSERT_EQ(QELBuildOptionList(&probe, list, QELOLastOption), kQELError_NoErr);
    QELFreeOptionList(probe);
}

TEST_P(ExtraOptionLists, TheContextKeepsOneCopyOfItsOwn)
{
    const ListSide& side = GetParam();
    HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    QELProxyMailContext* mail = Mail(proxy.get());
    QELOptionList* list = nullptr;
    ASSERT_EQ(QELBuildOptionList(&list, QELOArmorOutput(1), QELOLastOption), kQELError_NoErr);

    EXPECT_EQ(side.set(proxy.get(), nullptr), kQELError_NoErr); // none while none is stored
    EXPECT_EQ(mail->*side.field, nullptr);
    EXPECT_EQ(side.set(proxy.get(), list), kQELError_NoErr);
    QELOptionList* first = mail->*side.field;
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, list);
    EXPECT_EQ(side.set(proxy.get(), list), kQELError_NoErr); // the first copy is replaced
    ASSERT_NE(mail->*side.field, nullptr);
    ExpectUsable(mail->*side.field);

    // A copy that cannot be made leaves the stored one as it was.
    QELOptionList* stored = mail->*side.field;
    mailtest::FailOptionListBuild(kQELError_OutOfMemory);
    entries.clear();
    EXPECT_EQ(side.set(proxy.get(), list), kQELError_OutOfMemory);
    EXPECT_TRUE(Logged(kCritical, side.failure)) << side.name;
    EXPECT_EQ(mail->*side.field, stored);
    ExpectUsable(stored);
    mailtest::FailOptionListBuild(kQELError_NoErr);

    EXPECT_EQ(side.set(proxy.get(), nullptr), kQELError_NoErr);
    EXPECT_EQ(mail->*side.field, nullptr);
    EXPECT_EQ(side.set(proxy.get(), list), kQELError_NoErr); // freed with the context
    QELFreeOptionList(list);
}

INSTANTIATE_TEST_SUITE_P(
    BothLists, ExtraOptionLists,
    ::testing::Values(ListSide{"encode", &QELProxyMailSetAdditionalEncryptAndSignOptions,
                               &QELProxyMailContext::additionalEncodeOptions,
                               "unable to set additional encrypt and sign options"},
                      ListSide{"decode", &QELProxyMailSetAdditionalDecryptVerifyOptions,
                               &QELProxyMailContext::additionalDecodeOptions,
                               "Unable to set additional decrypt and verify options"}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<i64> sQuotas;
QELError RecordQuota(i64 bytes)
{
    sQuotas.push_back(bytes);
    return kQELError_BadParameters; // ignored, as when no IMAP cache site exists
}

TEST_F(ConnectionOptions, CacheLimitBesideTheIMAPCache)
{
    struct Case {
        const char* options;
        bool hook;
        u32 value;
        u32 limit;
        std::vector<i64> quotas;
    };
    const Case cases[] = {
        {"new-imap=1", true, 209715200, 10485760, {209715200}},
        {"new-imap=1", true, 5000000, 5000000, {5000000}},
        {"new-imap=1", true, 0xFFFFFFFF, 10485760, {0xFFFFFFFF}}, // widened, never negative
        {"new-imap=1", false, 209715200, 10485760, {}},
        {"new-imap=0", true, 209715200, 209715200, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(QELProxyLibSetEsotericOptions(c.options), kQELError_NoErr);
        sQuotas.clear();
        QELProxyRegisterIMAPCacheQuotaSetter(c.hook ? &RecordQuota : nullptr);
        QELProxyMailSetMaxMessageCacheSize(c.value);
        QELProxyRegisterIMAPCacheQuotaSetter(nullptr);
        EXPECT_EQ(QELProxyMailGetMaxMessageCacheSize(), c.limit) << c.options << " " << c.value;
        EXPECT_EQ(sQuotas, c.quotas) << c.options << " " << c.value;
    }
}

} // namespace
