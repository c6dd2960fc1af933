// The per-message options: their initial values, their release, and the
// copy's references, counted by the stand-in, with a failure at each step of
// the copy and records freed in any order on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "QELproxy.h"
#include "mailproxy/handoff/counting_sdk.h"
#include "mailproxy/handoff/process_options.h"

namespace handofftest {
namespace {

using Options = QELProxyMailProcessMessageOptions;

u8* Bytes(const char* text)
{
    return reinterpret_cast<u8*>(strdup(text));
}

// A record that holds one reference of each kind and owns a copy of every
// text, as a host fills it.
struct Tokens {
    QELKeySet* keySet;
    QELKeyDB* signingDB;
    QELKeyDB* smimeDB;
    QELKeyDB* decryptDB;
    QELKeyDB* spoofDB;
};

Options Full(CountingSDK& sdk, Tokens& tokens, u8 seed)
{
    tokens = {sdk.KeySet(), sdk.KeyDB(), sdk.KeyDB(), sdk.KeyDB(), sdk.KeyDB()};
    Options options;
    QELProxyMailInitProcessMessageOptions(&options);
    options.action = 1;
    options.encodeFormat = seed;
    options.encryptKeySet = tokens.keySet;
    options.signingKey = sdk.Key(tokens.signingDB);
    options.smimeSigner = sdk.Key(tokens.smimeDB);
    options.decodeStatusVerbosity = 5;
    options.decryptKeyDB = tokens.decryptDB;
    options.encodeOptions = sdk.List();
    options.decodeOptions = sdk.List();
    options.footerAction = 2;
    options.footer = Bytes("-- \r\nfooter");
    options.footerSize = 11;
    options.htmlFooter = Bytes("<p>footer</p>");
    options.htmlFooterSize = 13;
    options.dontCache = 1;
    options.skipSpoofDetection = 1;
    options.addDecryptedHeader = 1;
    options.performScan = 1;
    options.setFromToSigner = 1;
    options.spoofVerificationKey = sdk.Key(tokens.spoofDB);
    options.senderAddress = strdup("alice@example.com");
    options.annotationLevel = 3;
    return options;
}

std::vector<int> Counts(const CountingSDK& sdk, const Tokens& tokens)
{
    return {sdk.Refs(tokens.keySet), sdk.Refs(tokens.signingDB), sdk.Refs(tokens.smimeDB),
            sdk.Refs(tokens.decryptDB), sdk.Refs(tokens.spoofDB)};
}

bool IsInitial(const Options& options)
{
    Options initial;
    QELProxyMailInitProcessMessageOptions(&initial);
    return std::memcmp(&options, &initial, sizeof options) == 0;
}

TEST(ProcessMessageOptions, BothInitialisersGiveTheSameDefaults)
{
    Options options;
    std::memset(&options, 0xA5, sizeof options);
    QELProxyMailInitProcessMessageOptions(&options);
    QELProxyEvent event;
    std::memset(&event, 0xA5, sizeof event);
    auto* context = reinterpret_cast<QELProxyContextRef>(uintptr_t{0x1000});
    Options* inEvent = QELProxyMailInitProcessMessageEventData(context, kQELProxyDirection_ToServer, &event);
    ASSERT_EQ(inEvent, &event.data.processMessage.options);
    EXPECT_EQ(event.type, u32{kQELProxyEvent_ProcessMessage});
    EXPECT_EQ(event.context, context);
    EXPECT_EQ(event.data.processMessage.direction, kQELProxyDirection_ToServer);
    EXPECT_EQ(event.data.processMessage.message, nullptr);
    EXPECT_EQ(event.data.processMessage.errorMsg, nullptr);
    EXPECT_EQ(event.data.processMessage.errorMsgLength, 0u);
    EXPECT_EQ(event.data.processMessage.errorMsgIsPermanent, 0);
    for (const Options* record : {&options, inEvent}) {
        EXPECT_EQ(record->decodeStatusVerbosity, 2);
        EXPECT_EQ(record->annotationLevel, 1u);
        Options rest = *record;
        rest.decodeStatusVerbosity = 0;
        rest.annotationLevel = 0;
        Options zero{};
        EXPECT_EQ(std::memcmp(&rest, &zero, sizeof rest), 0) << "every other field 0 or none";
    }
    EXPECT_EQ(QELProxyMailInitProcessMessageEventData(context, 3, nullptr), nullptr);
    QELProxyMailInitProcessMessageOptions(nullptr);
    QELProxyMailFreeProcessMessageOptions(nullptr);
}

TEST(ProcessMessageOptions, CopyHoldsReferencesOfItsOwnAndFreeGivesBackEachOnce)
{
    CountingSDK sdk;
    Tokens tokens;
    Options source = Full(sdk, tokens, 7);
    Options copy;
    QELProxyMailInitProcessMessageOptions(&copy);
    ASSERT_EQ(QELProxyMailCopyProcessMessageOptions(nullptr, &source, &copy), 0);
    EXPECT_EQ(Counts(sdk, tokens), (std::vector<int>{2, 2, 2, 2, 2}));
    EXPECT_EQ(sdk.ListCopies(), 4u);
    EXPECT_NE(copy.encodeOptions, source.encodeOptions);
    EXPECT_NE(copy.decodeOptions, source.decodeOptions);
    EXPECT_NE(copy.footer, source.footer);
    EXPECT_NE(copy.senderAddress, source.senderAddress);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.footer), copy.footerSize), "-- \r\nfooter");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.htmlFooter), copy.htmlFooterSize), "<p>footer</p>");
    EXPECT_STREQ(copy.senderAddress, "alice@example.com");
    // Every value and every key pointer is the source's.
    Options same = copy;
    same.encodeOptions = source.encodeOptions;
    same.decodeOptions = source.decodeOptions;
    same.footer = source.footer;
    same.htmlFooter = source.htmlFooter;
    same.senderAddress = source.senderAddress;
    EXPECT_EQ(std::memcmp(&same, &source, sizeof same), 0);

    QELProxyMailFreeProcessMessageOptions(&copy);
    EXPECT_TRUE(IsInitial(copy));
    EXPECT_EQ(Counts(sdk, tokens), (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(sdk.ListCopies(), 2u);
    QELProxyMailFreeProcessMessageOptions(&copy);  // twice: nothing more
    QELProxyMailFreeProcessMessageOptions(&source);
    EXPECT_EQ(Counts(sdk, tokens), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(sdk.ListCopies(), 0u);
}

TEST(ProcessMessageOptions, CopyReplacesTheTargetAndMayCopyARecordOntoItself)
{
    CountingSDK sdk;
    Tokens first, second;
    Options source = Full(sdk, first, 0);
    Options target = Full(sdk, second, 1);
    ASSERT_EQ(QELProxyMailCopyProcessMessageOptions(nullptr, &source, &target), 0);
    EXPECT_EQ(Counts(sdk, first), (std::vector<int>{2, 2, 2, 2, 2}));
    EXPECT_EQ(Counts(sdk, second), (std::vector<int>{0, 0, 0, 0, 0}));
    ASSERT_EQ(QELProxyMailCopyProcessMessageOptions(nullptr, &target, &target), 0);
    EXPECT_EQ(Counts(sdk, first), (std::vector<int>{2, 2, 2, 2, 2}));
    EXPECT_EQ(target.encodeFormat, 0);
    QELProxyMailFreeProcessMessageOptions(&target);
    QELProxyMailFreeProcessMessageOptions(&source);
    EXPECT_EQ(Counts(sdk, first), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(sdk.ListCopies(), 0u);
    EXPECT_EQ(QELProxyMailCopyProcessMessageOptions(nullptr, nullptr, &target), kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailCopyProcessMessageOptions(nullptr, &source, nullptr), kQELError_BadParameters);
}

// A failure at each acquiring step (the five references, both list copies,
// both footers and the sender address) gives back exactly what the copy had
// taken: the target keeps its contents and no count moves.
TEST(ProcessMessageOptions, FailedCopyLeavesTargetAndEveryCountAsTheyWere)
{
    CountingSDK sdk;
    Tokens from, kept;
    Options source = Full(sdk, from, 1);
    Options target = Full(sdk, kept, 2);
    const int before = sdk.Acquired();
    {
        Options probe;
        QELProxyMailInitProcessMessageOptions(&probe);
        ASSERT_EQ(QELProxyMailCopyProcessMessageOptions(nullptr, &source, &probe), 0);
        QELProxyMailFreeProcessMessageOptions(&probe);
    }
    const int steps = sdk.Acquired() - before;
    ASSERT_EQ(steps, 10);
    for (int step = 1; step <= steps; ++step) {
        SCOPED_TRACE("failing step " + std::to_string(step));
        const Options was = target;
        sdk.FailAt(step);
        const QELError err = QELProxyMailCopyProcessMessageOptions(nullptr, &source, &target);
        EXPECT_EQ(err, step <= 7 ? -4242 : kQELError_OutOfMemory);
        EXPECT_EQ(std::memcmp(&was, &target, sizeof was), 0);
        EXPECT_EQ(Counts(sdk, from), (std::vector<int>{1, 1, 1, 1, 1}));
        EXPECT_EQ(Counts(sdk, kept), (std::vector<int>{1, 1, 1, 1, 1}));
        EXPECT_EQ(sdk.ListCopies(), 4u);
    }
    QELProxyMailFreeProcessMessageOptions(&target);
    QELProxyMailFreeProcessMessageOptions(&source);
}

// A key whose database cannot be found is refused before anything is taken.
TEST(ProcessMessageOptions, KeyWithoutDatabaseIsRefused)
{
    CountingSDK sdk;
    Tokens tokens;
    Options source = Full(sdk, tokens, 1);
    QELKeyDBObj* signing = source.signingKey;
    source.signingKey = sdk.Key(nullptr);
    Options target;
    QELProxyMailInitProcessMessageOptions(&target);
    EXPECT_EQ(QELProxyMailCopyProcessMessageOptions(nullptr, &source, &target), kQELError_BadParameters);
    EXPECT_TRUE(IsInitial(target));
    EXPECT_EQ(Counts(sdk, tokens), (std::vector<int>{1, 1, 1, 1, 1}));
    source.signingKey = signing;
    QELProxyMailFreeProcessMessageOptions(&source);
}

TEST(ProcessMessageOptions, CopiesFreedInAnyOrderOnSeveralThreads)
{
    CountingSDK sdk;
    Tokens tokens;
    Options source = Full(sdk, tokens, 1);
    constexpr int kCopies = 16;
    std::vector<Options> copies(kCopies);
    for (Options& copy : copies) {
        QELProxyMailInitProcessMessageOptions(&copy);
        ASSERT_EQ(QELProxyMailCopyProcessMessageOptions(nullptr, &source, &copy), 0);
    }
    // The source goes first: the copies hold their own references.
    QELProxyMailFreeProcessMessageOptions(&source);
    EXPECT_EQ(Counts(sdk, tokens), (std::vector<int>(5, kCopies)));
    std::vector<Options*> order;
    for (Options& copy : copies)
        order.push_back(&copy);
    std::shuffle(order.begin(), order.end(), std::mt19937(38));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&order, t] {
            for (size_t i = static_cast<size_t>(t); i < order.size(); i += 4)
                QELProxyMailFreeProcessMessageOptions(order[i]);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(Counts(sdk, tokens), (std::vector<int>(5, 0)));
    EXPECT_EQ(sdk.ListCopies(), 0u);
}

} // namespace
} // namespace handofftest
