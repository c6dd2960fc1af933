// Random bytes, SDK time, host name, IPv4 text, secret comparison and the
// event record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>

#include "QELsdk.h"
#include "sdk/helpers.h"
#include "sdk/base/event.h"
#include "sdk/seams.h"

using sdktest::ScopedContext;

TEST(Random, DrawsDifferAndBadCallsAreRefused)
{
    ScopedContext context;
    u8 a[64] = {};
    u8 b[64] = {};
    ASSERT_EQ(QELContextGetRandomBytes(context, a, sizeof a), kQELError_NoErr);
    ASSERT_EQ(QELContextGetRandomBytes(context, b, sizeof b), kQELError_NoErr);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(QELContextGetRandomBytes(context, a, 0), kQELError_NoErr);
    EXPECT_EQ(QELContextGetRandomBytes(context, nullptr, 0), kQELError_NoErr);
    EXPECT_EQ(QELContextGetRandomBytes(nullptr, a, sizeof a), kQELError_BadParameters);
    EXPECT_EQ(QELContextGetRandomBytes(context, nullptr, 16), kQELError_BadParameters);
}

TEST(Random, FailureIsReportedAndLeavesNoBytes)
{
    ScopedContext context;
    u8 buffer[16];
    std::memset(buffer, 0x77, sizeof buffer);
    sdktest::RandomFailure failing;
    EXPECT_EQ(QELContextGetRandomBytes(context, buffer, sizeof buffer), kQELError_RandomFailure);
    for (const u8 byte : buffer)
        EXPECT_EQ(byte, 0);
}

TEST(Time, IsNowAndRoundTrips)
{
    const QELTime now = QELGetTime();
    EXPECT_NE(now, 0u);
    EXPECT_LE(std::llabs(static_cast<long long>(now) - static_cast<long long>(std::time(nullptr))), 2);
    const struct {
        time_t in;
        QELTime expected;
    } cases[] = {
        {std::time(nullptr), static_cast<QELTime>(std::time(nullptr))},
        {1, 1},
        {0, 1},  // 0 would read as "none"
        {-5, 1},
        {0x7FFFFFFF, 0x7FFFFFFF},
        {time_t{0xFFFFFFFF}, 0xFFFFFFFFu},
        {time_t{0x1FFFFFFFF}, 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QELGetQELTimeFromStdTime(c.in), c.expected) << c.in;
    for (const QELTime t : {QELTime{1}, QELTime{1700000000}, QELTime{0xFFFFFFFF}})
        EXPECT_EQ(QELGetQELTimeFromStdTime(QELGetStdTimeFromQELTime(t)), t);
}

TEST(HostName, IsTheMachinesNameWhenValid)
{
    char expected[256] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    char name[257] = {};
    const QELError result = QELGetHostName(name, sizeof name);
    EXPECT_EQ(QELGetLastSocketsError(), result);
    if (std::strspn(expected, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
            std::strlen(expected) &&
        expected[0] != '\0') {
        EXPECT_EQ(result, kQELError_NoErr);
        EXPECT_STREQ(name, expected);
    }
}

TEST(HostName, BadNamesAreRefused)
{
    const struct {
        std::string name;
        u32 size;
        QELError expected;
        const char* text;
    } cases[] = {
        {"mail.example.org", 64, kQELError_NoErr, "mail.example.org"},
        {"host-1.", 64, kQELError_NoErr, "host-1."},
        {"bad\r\nname", 64, kQELError_Unknown, ""},
        {"has space", 64, kQELError_Unknown, ""},
        {"under_score", 64, kQELError_Unknown, ""},
        {"", 64, kQELError_Unknown, ""},
        {std::string(255, 'a'), 256, kQELError_NoErr, nullptr},
        {std::string(256, 'a'), 300, kQELError_Unknown, ""},
        {"mail.example.org", 16, kQELError_BufferTooSmall, ""},
        {"mail.example.org", 17, kQELError_NoErr, "mail.example.org"},
    };
    for (const auto& c : cases) {
        sdktest::FakeHostName fake(c.name);
        std::string buffer(c.size, 'X');
        EXPECT_EQ(QELGetHostName(buffer.data(), c.size), c.expected) << c.name;
        EXPECT_EQ(QELGetLastSocketsError(), c.expected) << c.name;
        if (c.text != nullptr) {
            EXPECT_STREQ(buffer.c_str(), c.text) << c.name;
        }
    }
    char one[1];
    EXPECT_EQ(QELGetHostName(nullptr, 16), kQELError_BadParameters);
    EXPECT_EQ(QELGetHostName(one, 0), kQELError_BadParameters);
    EXPECT_EQ(QELGetLastSocketsError(), kQELError_BadParameters);
}

TEST(IPv4Address, DottedTextInHostOrder)
{
    const struct {
        u32 address;
        u32 size;
        QELError expected;
        const char* text;
    } cases[] = {
        {0x7F000001, 16, kQELError_NoErr, "127.0.0.1"},
        {0x00000000, 16, kQELError_NoErr, "0.0.0.0"},
        {0xFFFFFFFF, 16, kQELError_NoErr, "255.255.255.255"},
        {0xC0A80A01, 16, kQELError_NoErr, "192.168.10.1"},
        {0xFFFFFFFF, 15, kQELError_BufferTooSmall, ""},
        {0x7F000001, 10, kQELError_NoErr, "127.0.0.1"},
        {0x7F000001, 9, kQELError_BufferTooSmall, ""},
    };
    for (const auto& c : cases) {
        char buffer[32];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(QELFormatIPv4Address(c.address, buffer, c.size), c.expected) << c.text;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], 'X');
    }
    char buffer[16];
    EXPECT_EQ(QELFormatIPv4Address(1, nullptr, 16), kQELError_BadParameters);
    EXPECT_EQ(QELFormatIPv4Address(1, buffer, 0), kQELError_BadParameters);
}

TEST(CompareSecret, EqualOnlyWhenEveryByteIs)
{
    const u8 a[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    u8 b[32];
    std::memcpy(b, a, sizeof b);
    EXPECT_EQ(QELCompareSecret(a, b, sizeof a), 0);
    b[0] ^= 1;
    EXPECT_NE(QELCompareSecret(a, b, sizeof a), 0);
    b[0] ^= 1;
    b[31] ^= 0x80;
    EXPECT_NE(QELCompareSecret(a, b, sizeof a), 0);
    EXPECT_EQ(QELCompareSecret(a, b, 31), 0);
    EXPECT_EQ(QELCompareSecret(a, b, 0), 0);
    EXPECT_EQ(QELCompareSecret(nullptr, nullptr, 0), 0);
    EXPECT_NE(QELCompareSecret(a, nullptr, 4), 0);
}

TEST(EventRecord, LayoutIsTheHostContract)
{
    static_assert(sizeof(QELEvent) == 152);
    static_assert(offsetof(QELEvent, type) == 0);
    static_assert(offsetof(QELEvent, reserved) == 4);
    static_assert(offsetof(QELEvent, job) == 8);
    static_assert(offsetof(QELEvent, context) == 16);
    static_assert(offsetof(QELEvent, data) == 24);
    static_assert(alignof(QELEvent) == 8);
}

namespace {

struct Seen {
    QELContext* context = nullptr;
    QELEvent* event = nullptr;
    u32 type = 0;
    QELJob* job = nullptr;
    QELContext* eventContext = nullptr;
};

QELError RecordingHandler(QELContext* context, QELEvent* event, void* userValue)
{
    auto* seen = static_cast<Seen*>(userValue);
    *seen = {context, event, event->type, event->job, event->context};
    return -11475;
}

}  // namespace

TEST(EventRecord, HandlerGetsContextJobAndUserValue)
{
    ScopedContext context;
    auto* job = reinterpret_cast<QELJob*>(0x4242);
    QELEvent event;
    std::memset(&event, 0xEE, sizeof event);
    Seen seen;
    EXPECT_EQ(qel::sdk::RaiseEvent(RecordingHandler, &seen, context, job, 8, event), -11475);
    EXPECT_EQ(seen.context, context.get());
    EXPECT_EQ(seen.event, &event);
    EXPECT_EQ(seen.type, 8u);
    EXPECT_EQ(seen.job, job);
    EXPECT_EQ(seen.eventContext, context.get());
    EXPECT_EQ(event.reserved, 0u);
    EXPECT_EQ(qel::sdk::RaiseEvent(nullptr, &seen, context, job, 8, event), kQELError_NoErr);
}
