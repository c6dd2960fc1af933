// The mail library's switches: the option string parser, the hand-over
// from the core's option setter, the defaults of the first initialisation,
// what "delete-malformed-headers" does to building a tree, and setting
// options while other threads build and homogenise messages.
#include "core/service/tuning_options.h"
#include "mail/edit/charset_tree.h"
#include "mail/mail_options.h"
#include "mail/mail_tree_fixture.h"

#include "QELerrors.h"
#include "QELproxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Switches {
    i32 deleteMalformed, preserveEncoded, preservePartNames;
    bool operator==(const Switches&) const = default;
};

Switches Now()
{
    return {QELMailOption(gQELMailDeleteMalformedHeaders), QELMailOption(gQELMailPreserveEncoded),
            QELMailOption(gQELMailPreservePartNames)};
}

void Set(const Switches& s)
{
    gQELMailDeleteMalformedHeaders.store(s.deleteMalformed);
    gQELMailPreserveEncoded.store(s.preserveEncoded);
    gQELMailPreservePartNames.store(s.preservePartNames);
}

class MailOptionsTest : public MailTreeTest {
protected:
    void TearDown() override
    {
        Set({1, 0, 0});
        MailTreeTest::TearDown();
    }
};

TEST_F(MailOptionsTest, Parser)
{
    constexpr i32 kMax = std::numeric_limits<i32>::max(), kMin = std::numeric_limits<i32>::min();
    struct Case {
        const char* options;
        Switches after;  // from {5, 5, 5}
    } cases[] = {
        {" Delete-Malformed-HEADERS=0; preserve-encoded", {0, 5, 5}},
        {"delete-malformed-headers=1x;preserve-part-names=2", {1, 5, 2}},
        {"delete-malformed-headers =0; preserve-encoded\t=0", {5, 5, 5}},  // trailing blanks: no key
        {"\t\r\npreserve-encoded= -7;", {5, -7, 5}},
        {"preserve-encoded=; preserve-part-names=abc", {5, 0, 0}},
        {"preserve-part-names=99999999999;preserve-encoded=-99999999999", {5, kMin, kMax}},
        {"preserve-encoded=+3=4; uid-clump=1; unknown=9", {5, 3, 5}},
        {";;preserve-encoded=1;;", {5, 1, 5}},
        {"preserve-encoded=1;", {5, 1, 5}},
        {"", {5, 5, 5}},
    };
    for (const Case& c : cases) {
        Set({5, 5, 5});
        EXPECT_EQ(QELMailSetEsotericOptions(c.options), 0);
        EXPECT_TRUE(Now() == c.after) << c.options;
    }
    Set({5, 5, 5});
    EXPECT_EQ(QELMailSetEsotericOptions(nullptr), 0);
    EXPECT_TRUE(Now() == (Switches{5, 5, 5}));
}

TEST_F(MailOptionsTest, TheCoreHandsTheStringOver)
{
    ASSERT_EQ(QELProxyLibSetEsotericOptions("preserve-encoded=4; uid-clump=77; PRESERVE-PART-NAMES=1"), 0);
    EXPECT_TRUE(Now() == (Switches{1, 4, 1}));
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_UidClump), 77);
    ASSERT_EQ(QELProxyLibSetEsotericOptions(kQELProxyDefaultEsotericOptions), 0);
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_UidClump), 50);
    EXPECT_EQ(QELMailOption(gQELMailPreserveEncoded), 0);

    // The first initialisation applies the default string.
    gQELMailPreserveEncoded.store(6);
    ASSERT_EQ(QELProxyLibInit(), 0);
    EXPECT_EQ(QELMailOption(gQELMailPreserveEncoded), 0);
    QELProxyLibCleanup();
}

TEST_F(MailOptionsTest, MalformedHeadersDroppedOrRefused)
{
    const std::string input = "From: a@b\r\nNoColonHere\r\nSubject: s\r\n\r\nbody";
    ASSERT_EQ(QELProxyLibSetEsotericOptions("delete-malformed-headers=0"), 0);
    EXPECT_FALSE(Build(input, 0, kQELError_MalformedField));
    ASSERT_EQ(QELProxyLibSetEsotericOptions("delete-malformed-headers=1"), 0);
    MailMessagePtr message = Build(input, 0);
    ASSERT_TRUE(message);
    EXPECT_EQ(QELMailGetHeaderCount(QELMailPeekMessageHeaders(message.get())), 2u);
}

// One thread sets option strings while others build and homogenise
// messages: the switches are atomic (clean under ThreadSanitizer).
TEST_F(MailOptionsTest, SetWhileMessagesAreProcessed)
{
    const std::string text = "Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                             "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9\r\n"
                             "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
                             "filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\nBroken header\r\n\r\nx\r\n--b--\r\n";
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i)
            (void)QELMailSetEsotericOptions(i % 2 ? "delete-malformed-headers=1; preserve-part-names=1"
                                                  : "delete-malformed-headers=0; preserve-part-names=0");
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                QELMailMessage* message = nullptr;
                if (QELMailNewMessageFromData(context_, reinterpret_cast<const u8*>(text.data()),
                                              static_cast<u32>(text.size()), nullptr, 1, &message) == 0) {
                    EXPECT_EQ(QELMailHomogenizeMessageCharsets(context_, message), 0);
                    QELMailDeleteMessage(message);
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    done = true;
    setter.join();
}

} // namespace
