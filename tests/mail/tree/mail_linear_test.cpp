// Size tests of the mail tree and the MIME views at the item counts a
// hostile sender chooses: many parts, many header fields, deep nesting and
// many headers of one name. Each is built, or refused at its bound, in a
// fraction of a second; a watchdog ends the program when one spends more
// processor time than a quadratic step at these sizes would pass (seconds
// to minutes), however the tests are run. The suite's name starts with
// "Linear", so the size tests can also be picked out by a filter.
#include "mail/mail_tree_fixture.h"

#include "mail/edit/rfc2231_encode.h"
#include "mail/mime/mail_bounds.h"
#include "mail/tree/mail_headers.h"
#include "mail/mime/mime_message.h"

#include "QELerrors.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <time.h>

namespace {

// Ends the program when the thread that made it has spent more than
// `bound` seconds of processor time since: a test stuck in quadratic work
// would otherwise hold the run for minutes before any time-out of the
// runner. Processor time, not the clock, so a busy machine does not count.
class Watchdog {
public:
    Watchdog(std::string name, double bound) : name_(std::move(name)), bound_(bound)
    {
        pthread_getcpuclockid(pthread_self(), &clock_);
        start_ = Seconds();
        thread_ = std::thread([this] { Watch(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        doneChanged_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    double Seconds() const
    {
        timespec now{};
        clock_gettime(clock_, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    void Watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!doneChanged_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
            if (Seconds() - start_ > bound_) {
                std::fprintf(stderr, "%s ran past %.0f s of processor time: not linear in its input\n",
                             name_.c_str(), bound_);
                std::_Exit(1);
            }
        }
    }

    std::string name_;
    double bound_;
    clockid_t clock_{};
    double start_ = 0;
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
    std::thread thread_;
};

// Processor seconds: the quadratic versions took 3.7 to 25 s in an
// optimised build at these sizes, the linear ones below 0.7 s. The
// sanitizer builds (unoptimised) are up to twenty times slower at both, so
// there the bound only keeps a run from hanging; the optimised build is
// the one that tells linear from quadratic.
// g++ names its sanitizers with macros, clang with __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(QEL_TEST_SANITIZED)
constexpr double kBound = 40;
#else
constexpr double kBound = 3;
#endif

class LinearTest : public MailTreeTest {
protected:
    void SetUp() override
    {
        MailTreeTest::SetUp();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        watchdog_ = std::make_unique<Watchdog>(std::string(test->test_suite_name()) + "." + test->name(), kBound);
    }
    void TearDown() override
    {
        watchdog_.reset();
        MailTreeTest::TearDown();
    }

private:
    std::unique_ptr<Watchdog> watchdog_;
};

const std::string kMultipart = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";

// Children that are an empty line each (empty header, empty body).
std::string EmptyChildren(u32 count)
{
    std::string m = kMultipart;
    for (u32 i = 0; i < count; ++i)
        m += "--b\r\n\r\n\r\n";
    return m + "--b--\r\n";
}

// Children of no bytes at all, which the tree skips, then one leaf.
std::string ZeroLengthChildren(u32 count)
{
    std::string m = kMultipart + "--b\r\n";
    for (u32 i = 0; i < count; ++i)
        m += "\r\n--b\r\n";
    return m + "\r\nlast\r\n--b--\r\n";
}

// Children that are embedded messages of one leaf each: two parts a child.
std::string EmbeddedChildren(u32 count)
{
    std::string m = kMultipart;
    for (u32 i = 0; i < count; ++i)
        m += "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: x\r\n\r\nx\r\n";
    return m + "--b--\r\n";
}

std::string Fields(u32 count, const std::string& name)
{
    std::string m;
    for (u32 i = 0; i < count; ++i)
        m += name + ": " + std::to_string(i) + "\r\n";
    return m;
}

// `levels` parts, each but the last a multipart holding the next.
std::string NestedMultiparts(u32 levels)
{
    std::string m;
    for (u32 i = 1; i < levels; ++i) {
        const std::string b = "b" + std::to_string(i);
        m += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
    }
    m += "Content-Type: text/plain\r\n\r\nleaf";
    for (u32 i = levels - 1; i >= 1; --i)
        m += "\r\n--b" + std::to_string(i) + "--\r\n";
    return m;
}

// `levels` parts, each but the last an embedded message holding the next.
std::string NestedMessages(u32 levels)
{
    std::string m;
    for (u32 i = 1; i < levels; ++i)
        m += "Content-Type: message/rfc822\r\n\r\n";
    return m + "Content-Type: text/plain\r\n\r\nleaf";
}

TEST_F(LinearTest, PartsAreBuiltOrRefusedAtTheBound)
{
    struct Case {
        const char* name;
        std::string message;
        u32 children;  // of the top part once built
        QELError expected;
    } cases[] = {
        {"empty children up to the bound", EmptyChildren(kQELMailMaxParts - 1), kQELMailMaxParts - 1, 0},
        {"one empty child more", EmptyChildren(kQELMailMaxParts), 0, kQELError_BufferTooSmall},
        {"40 000 empty children", EmptyChildren(40000), 0, kQELError_BufferTooSmall},
        {"skipped children up to the bound", ZeroLengthChildren(kQELMailMaxParts - 2), 1, 0},
        {"40 000 skipped children", ZeroLengthChildren(40000), 0, kQELError_BufferTooSmall},
        {"embedded parts up to the bound", EmbeddedChildren((kQELMailMaxParts - 1) / 2), (kQELMailMaxParts - 1) / 2, 0},
        {"embedded parts count", EmbeddedChildren(kQELMailMaxParts / 2), 0, kQELError_BufferTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessagePtr message = Build(c.message, 0, c.expected);
        EXPECT_EQ(message == nullptr, c.expected != 0);
        if (!message)
            continue;
        EXPECT_EQ(QELMailGetPartMultipartCount(QELMailPeekMessageTopPart(message.get())), c.children);
        EXPECT_EQ(Written(message.get()), c.message);
    }
}

TEST_F(LinearTest, HeaderFieldsAreBuiltOrRefusedAtTheBound)
{
    const std::string input = Fields(kQELMailMaxBlockFields, "X-Field") + "\r\nbody";
    MailMessagePtr message = Build(input, 0);
    ASSERT_TRUE(message);
    QELMailHeaders* headers = QELMailPeekMessageHeaders(message.get());
    ASSERT_EQ(QELMailGetHeaderCount(headers), kQELMailMaxBlockFields);
    EXPECT_STREQ(QELMailPeekHeaderValue_QELMailHeaderRef(QELMailPeekHeaderAtIndex(headers, 0)), "0");
    EXPECT_STREQ(QELMailPeekHeaderValue_QELMailHeaderRef(QELMailPeekHeaderAtIndex(headers, kQELMailMaxBlockFields - 1)),
                 std::to_string(kQELMailMaxBlockFields - 1).c_str());
    EXPECT_EQ(QELMailGetHeaderCount(QELMailPeekPartHeaders(QELMailPeekMessageTopPart(message.get()))), 0u);
    EXPECT_EQ(Written(message.get()), input);

    // One block over the bound, and blocks that pass the message's bound
    // together while none passes its own.
    std::string blocks = kMultipart;
    for (u32 i = 0; i <= kQELMailMaxMessageFields / (kQELMailMaxBlockFields - 1000); ++i)
        blocks += "--b\r\n" + Fields(kQELMailMaxBlockFields - 1000, "X-Field") + "\r\nx\r\n";
    for (const std::string& refused : {Fields(kQELMailMaxBlockFields + 1, "X-Field") + "\r\nbody",
                                       Fields(100000, "X-Field") + "\r\nbody", blocks + "--b--\r\n"})
        EXPECT_FALSE(Build(refused, 0, kQELError_BufferTooSmall));
}

TEST_F(LinearTest, SameNameHeadersAreReplacedAndDeletedInOnePass)
{
    MailMessagePtr message = Build("From: a@b\r\n\r\nbody");
    QELMailHeaders* list = QELMailPeekMessageHeaders(message.get());
    // 100 000 headers of one name among others, added block by block.
    const std::string block = Fields(kQELMailMaxBlockFields - 1, "X-Same") + "X-Other: o\r\n\r\n";
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(QELMailAddHeadersFromData(context_, list, reinterpret_cast<const u8*>(block.data()),
                                            static_cast<u32>(block.size()), 1, 1),
                  0);
    ASSERT_EQ(QELMailGetHeaderCount(list), 1 + 10 * kQELMailMaxBlockFields);

    ASSERT_EQ(QELMailSetHeaderValue(context_, list, "x-same", "one", 0), 0);
    ASSERT_EQ(QELMailGetHeaderCount(list), 12u);
    EXPECT_STREQ(QELMailPeekHeaderName(QELMailPeekHeaderAtIndex(list, 1)), "x-same");
    EXPECT_STREQ(QELMailPeekHeaderValue(list, "X-Same"), "one");
    EXPECT_EQ(QELMailDeleteHeader(list, "X-OTHER"), 1u);
    EXPECT_EQ(Written(message.get()), "From: a@b\r\nx-same: one\r\n\r\nbody");

    for (int i = 0; i < 4; ++i)
        QELMailAddHeadersFromData(context_, list, reinterpret_cast<const u8*>(block.data()),
                                  static_cast<u32>(block.size()), 1, 1);
    EXPECT_EQ(QELMailDeleteHeader(list, "X-Same"), 1u);
    EXPECT_EQ(QELMailDeleteHeader(list, "X-Same"), 0u);
    EXPECT_EQ(QELMailGetHeaderCount(list), 5u);
}

TEST_F(LinearTest, ParametersAreReplacedInOnePassAndCounted)
{
    // 90 000 pieces of one parameter go when the parameter is set.
    std::string input = "Content-Type: application/octet-stream";
    for (u32 i = 0; i < 90000; ++i)
        input += "; name*" + std::to_string(i) + "=x";
    input += "\r\n\r\nbody";
    MailMessagePtr message = Build(input, 0);
    ASSERT_TRUE(message);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailHeader* header = QELMailPeekHeader(QELMailPeekPartHeaders(top), "Content-Type", 0, nullptr);
    ASSERT_EQ(header->parameters->parameters.size(), 90000u);
    ASSERT_EQ(QELMailSetHeaderParameter(header, "name", "one.txt", 0, 1), 0);
    EXPECT_EQ(header->parameters->parameters.size(), 1u);
    EXPECT_STREQ(QELMailPeekPartFilenameUTF8(top), "one.txt");
    EXPECT_EQ(Written(message.get()),
              "MIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=\"one.txt\"\r\n\r\nbody");

    // Every Content-Disposition field takes the parameters of the first, so
    // parameters count against the message's bound as fields do.
    std::string repeated = "Content-Disposition: attachment";
    for (u32 i = 0; i < 1000; ++i)
        repeated += "; p" + std::to_string(i) + "=x";
    repeated += "\r\n";
    for (u32 i = 0; i < kQELMailMaxMessageFields / 1000; ++i)
        repeated += "Content-Disposition: inline\r\n";
    EXPECT_FALSE(Build(repeated + "\r\nbody", 1, kQELError_BufferTooSmall));
}

// The views give children down to level 100 and none below, and the tree
// builds 100 levels and refuses 101 with -12563, through multiparts and
// through embedded messages alike.
TEST_F(LinearTest, NestingIsBoundedAlikeInViewsAndTree)
{
    struct Case {
        const char* name;
        std::string message;
        u32 viewLevels;  // levels the views reach from the top
        QELError tree;
    } cases[] = {
        {"99 multiparts", NestedMultiparts(99), 99, 0},
        {"100 multiparts", NestedMultiparts(100), 100, 0},
        {"101 multiparts", NestedMultiparts(101), 100, kQELError_NestingLimit},
        {"20 000 multiparts", NestedMultiparts(20000), 100, kQELError_NestingLimit},
        {"40 000 multiparts", NestedMultiparts(40000), 100, kQELError_NestingLimit},
        {"100 embedded messages", NestedMessages(100), 1, 0},
        {"101 embedded messages", NestedMessages(101), 1, kQELError_NestingLimit},
        {"20 000 embedded messages", NestedMessages(20000), 1, kQELError_NestingLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessagePtr message = Build(c.message, 0, c.tree);
        if (message) {
            EXPECT_EQ(Written(message.get()), c.message);
        }

        QELMIMEMessage* view = nullptr;
        ASSERT_EQ(QELMIMENewMessage(context_, reinterpret_cast<const u8*>(c.message.data()),
                                    static_cast<u32>(c.message.size()), &view), 0);
        QELMIMEPart* part = nullptr;
        ASSERT_EQ(QELMIMEMessagePeekTopPart(view, &part), 0);
        u32 levels = 1;
        QELMIMEPart* child = nullptr;
        for (; QELMIMEPartPeekSubparts(part, &child) == 0 && child; part = child)
            ++levels;
        EXPECT_EQ(levels, c.viewLevels);
        if (c.viewLevels == kQELMailNestingLimit && c.tree) {
            EXPECT_EQ(QELMIMEPartFindSubpartsInt(part, &child), kQELError_NestingLimit);
        }
        QELMIMEFreeMessage(view);
    }
}

// An RFC 2231 value is written as pieces; the part must learn the new value
// once, not once per piece (decoding everything so far after every piece
// was quadratic: a 15 KB name is some 450 pieces, and writing it 120 times
// took seconds).
TEST_F(LinearTest, LongRFC2231ValueIsWrittenInOnePass)
{
    MailMessagePtr message = Build("Content-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\nx\r\n");
    ASSERT_TRUE(message);
    QELMailPart* part = QELMailPeekMessageTopPart(message.get());
    ASSERT_NE(part, nullptr);
    QELMailHeader* disposition = QELMailPeekHeader(part->headers.get(), "Content-Disposition", 0, nullptr);
    ASSERT_NE(disposition, nullptr);
    std::string name;
    while (name.size() < 15000)
        name += "r\xC3\xA9sum\xC3\xA9-";
    for (int round = 0; round < 120; ++round) {
        ASSERT_EQ(QELMailRFC2231Encode(disposition, "filename", "utf-8", nullptr, name.c_str()), 0);
        char* decoded = nullptr;
        ASSERT_EQ(QELMailDecodePartHeaderParameter(disposition->parameters.get(), "filename", &decoded, nullptr), 0);
        ASSERT_NE(decoded, nullptr);
        const std::string got = decoded;
        const bool same = name == got;  // not printed: 15 KB
        std::free(decoded);
        ASSERT_TRUE(same);
    }
}

} // namespace
