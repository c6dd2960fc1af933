#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QELsdk.h"

namespace {

std::vector<QELError> EveryCodeOfTheTable()
{
    std::vector<QELError> codes = {
        0,      -12000, -11999, -11998, -11997, -11990, -11989, -11988, -11987, -11982, -11981,
        -11980, -11978, -11977, -11976, -11975, -11974, -11973, -11972, -11971, -11970, -11969,
        -11968, -11960, -11952, -11950, -11937, -11489, -11478, -11475, -11444, -11408, -11050,
        -11049, -10988, -12600, -12596, -12594, -12593, -12590, -12577, -12576, -12569, -12567,
        -12566, -12565, -12563, 1638};
    for (QELError code = -11100; code <= -11085; ++code)
        codes.push_back(code);
    for (QELError code = -11309; code <= -11300; ++code)
        codes.push_back(code);
    return codes;
}

std::string Text(QELError code)
{
    char buffer[256];
    EXPECT_EQ(QELGetErrorString(code, sizeof buffer, buffer), kQELError_NoErr);
    return buffer;
}

}  // namespace

TEST(ErrorStrings, EveryCodeHasAShortText)
{
    for (const QELError code : EveryCodeOfTheTable()) {
        const std::string text = Text(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_LE(text.size(), 127u) << code;
    }
}

TEST(ErrorStrings, TextsAreTheSystemsOwn)
{
    const struct {
        QELError code;
        const char* text;
    } cases[] = {
        {kQELError_NoErr, "no error"},
        {kQELError_BadParameters, "bad parameters"},
        {kQELError_BufferTooSmall, "buffer too small or size limit exceeded"},
        {kQELError_SocketNotConnected, "socket not connected"},
        {kQELError_WaitTimedOut, "timed out waiting for data"},
        {-11090, "network error"},
        {kQELError_IMSPIntegrity, "message integrity check failed"},
        {kQELError_RandomFailure, "random number generator failure"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.code), c.text) << c.code;
}

TEST(ErrorStrings, UnknownCodeGivesAnEmptyText)
{
    for (const QELError code : {-12345, -1, 1, -11301 - 1000}) {
        char buffer[16] = "junk";
        EXPECT_EQ(QELGetErrorString(code, sizeof buffer, buffer), kQELError_NoErr) << code;
        EXPECT_STREQ(buffer, "") << code;
    }
}

TEST(ErrorStrings, SmallBufferTruncatesAndReportsIt)
{
    char buffer[11];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(QELGetErrorString(kQELError_BufferTooSmall, 10, buffer), kQELError_BufferTooSmall);
    EXPECT_STREQ(buffer, "buffer to");
    EXPECT_EQ(buffer[10], 'X');  // nothing past the given size

    char exact[9];  // "no error" and its NUL fit exactly
    EXPECT_EQ(QELGetErrorString(kQELError_NoErr, sizeof exact, exact), kQELError_NoErr);
    EXPECT_STREQ(exact, "no error");
}

TEST(ErrorStrings, MissingBufferIsRefused)
{
    char buffer[4];
    EXPECT_EQ(QELGetErrorString(kQELError_NoErr, 16, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELGetErrorString(kQELError_NoErr, 0, buffer), kQELError_BadParameters);
}
