// Mailbox names for the sent-items check: modified UTF-7 decoded to
// upper-case UTF-8, and the decoded name matched against the folder
// patterns.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QELproxy.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"
#include "mail/guarded_bytes.h"

using namespace QELProxy;

namespace {

struct Decoded {
    QELError code;
    std::string text;
};

Decoded Decode(const std::string& name)
{
    // The name's bytes end at a guard page: a read past them crashes.
    GuardedBytes bytes(name, GuardedBytes::kAfter);
    Buffer<unsigned char, MallocAllocator> out;
    try {
        IMAPMailbox::DecodeName(reinterpret_cast<const unsigned char*>(bytes.data()), name.size(),
                                out);
    } catch (const QELException& e) {
        return {e.code(), ""};
    }
    return {0, std::string(reinterpret_cast<const char*>(out.data()), out.size())};
}

TEST(MailboxNameTest, DecodesModifiedUTF7ToUpperCase)
{
    struct Case {
        std::string name;
        QELError code;
        std::string decoded;
    } const cases[] = {
        {"Sent &AMk-l&AOk-ments", 0, "SENT \xC3\x89L\xC3\x89MENTS"},
        {"A&-B", 0, "A&B"},
        {"&-&-", 0, "&&"},
        {"", 0, ""},
        {"inbox", 0, "INBOX"},
        // Bytes outside the runs pass unchanged, also 0x80 and above.
        {"caf\xC3\xA9", 0, "CAF\xC3\xA9"},
        // Greek small alpha, upper-cased; a CJK character without a case.
        {"&A7E-", 0, "\xCE\x91"},
        {"&ZeU-", 0, "\xE6\x97\xA5"},
        // A surrogate pair (U+1F600) is left as it is.
        {"&2D3eAA-", 0, "\xF0\x9F\x98\x80"},
        {"Sent&", kQELError_CorruptData, ""},
        {"&AGE", kQELError_CorruptData, ""},
        {"&A-", kQELError_CorruptData, ""},
        // An odd number of decoded bytes.
        {"&AG-", kQELError_CorruptData, ""},
        // A byte of 0x80 and above inside a run counts as outside the
        // alphabet and never indexes past the table.
        {"&AM\xC3-", 0, "\xC5\xB8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded got = Decode(c.name);
        EXPECT_EQ(got.code, c.code);
        EXPECT_EQ(got.text, c.decoded);
    }
    Buffer<unsigned char, MallocAllocator> out;
    try {
        IMAPMailbox::DecodeName(nullptr, 0, out);
        ADD_FAILURE();
    } catch (const QELException& e) {
        EXPECT_EQ(e.code(), kQELError_BadParameters);
    }
}

class SentFolderMatchTest : public ::testing::Test {
protected:
    void TearDown() override { QELProxyIMAPSetSentItemsFolderList(nullptr, 0); }
    static void Patterns(std::vector<const char*> names)
    {
        ASSERT_EQ(QELProxyIMAPSetSentItemsFolderList(names.data(), static_cast<u32>(names.size())),
                  0);
    }
    static bool Match(const std::string& name)
    {
        return IMAPMailbox::MatchName(reinterpret_cast<const unsigned char*>(name.data()),
                                      name.size());
    }
};

TEST_F(SentFolderMatchTest, PatternsWithStars)
{
    EXPECT_FALSE(IMAPMailbox::IsMatchingEnabled());
    EXPECT_FALSE(Match("SENT"));
    struct Case {
        std::vector<const char*> patterns;
        const char* name;
        bool matches;
    } const cases[] = {
        {{"Sent*", "*gesendet*"}, "SENT ITEMS", true},
        {{"Sent*", "*gesendet*"}, "BEREITS GESENDETE", true},
        {{"Sent*", "*gesendet*"}, "MY SENT", false},
        {{"*"}, "ANYTHING", true},
        {{"*"}, "", true},
        {{"Sent"}, "SENT", true},
        {{"Sent"}, "SENT ITEMS", false},
        {{"Sent"}, "SEN", false},
        {{"A*B*C"}, "AXBYC", true},
        {{"A*B*C"}, "AXCYB", false},
        {{"**X**"}, "AXA", true},
        {{"*ITEMS"}, "SENT ITEMS", true},
        {{"*ITEMS"}, "ITEMS SENT", false},
        {{"\xC3\xA9l\xC3\xA9ments*"}, "\xC3\x89L\xC3\x89MENTS ENVOY\xC3\x89S", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Patterns(c.patterns);
        EXPECT_TRUE(IMAPMailbox::IsMatchingEnabled());
        EXPECT_EQ(Match(c.name), c.matches);
    }
}

TEST_F(SentFolderMatchTest, MatchingWhileTheListIsReplaced)
{
    // Both lists match the name; a reader that saw a half-replaced or empty
    // list would not.
    Patterns({"SENT*"});
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop)
            if (!Match("SENT ITEMS") || !IMAPMailbox::IsMatchingEnabled())
                ++wrong;
    });
    for (int i = 0; i < 2000; ++i) {
        Patterns({"ZZZ", "*ITEMS"});
        Patterns({"SENT*"});
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
