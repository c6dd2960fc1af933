#include "core/log/logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/log/error_text.h"
#include "core/log/log_format.h"
#include "core/log_capture.h"

namespace {

using Logging = LogCapture;

const void* Bytes(const char* text)
{
    return text;
}

TEST_F(Logging, LevelSlotsDecideWhatIsDelivered)
{
    struct Case {
        u8 global, invalid, own;
        bool withContext;
        void (*log)(QELProxyContext*, const char*, ...);
        u8 level;
        bool delivered;
    };
    const Case cases[] = {
        // global and context at 2: debug dropped, standard delivered
        {2, 2, 2, true, _qelProxyLogDebug, 3, false},
        {2, 2, 2, true, _qelProxyLogStandard, 2, true},
        // raising only the global slot lets every context log debug entries
        {3, 2, 2, true, _qelProxyLogDebug, 3, true},
        {3, 2, 2, true, _qelProxyLogDebugData, 4, false},
        // the context's own level counts
        {0, 0, 4, true, _qelProxyLogDebugData, 4, true},
        {0, 4, 1, true, _qelProxyLogStandard, 2, false},
        {0, 0, 1, true, _qelProxyLogCritical, 1, true},
        {0, 0, 0, true, _qelProxyLogCritical, 1, false},
        // context-less entries use the invalid slot, floored by the global one
        {0, 0, 4, false, _qelProxyLogStandard, 2, false},
        {0, 2, 0, false, _qelProxyLogStandard, 2, true},
        {2, 0, 0, false, _qelProxyLogStandard, 2, true},
        {0, 3, 4, false, _qelProxyLogDebugData, 4, false},
    };
    for (const Case& c : cases) {
        gGlobalLogLevel = c.global;
        gInvalidLogLevel = c.invalid;
        context.logLevel = c.own;
        QELProxyContext* target = c.withContext ? &context : nullptr;
        c.log(target, "entry %d", 7);
        SCOPED_TRACE(testing::Message() << int(c.global) << "/" << int(c.invalid) << "/"
                                        << int(c.own) << " level " << int(c.level));
        ASSERT_EQ(entries.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(entries[0].text, "entry 7");
            EXPECT_EQ(entries[0].level, c.level);
            EXPECT_EQ(entries[0].context, target);
        }
        entries.clear();
    }
}

TEST_F(Logging, HandlerIsProcessWideAndCanBeSwitchedOff)
{
    int marker = 0;
    QELProxyLibSetLoggingEventHandler(&LogCapture::Handler, this);
    EXPECT_EQ(QELProxyPeekLoggingEventHandler(), &LogCapture::Handler);
    EXPECT_EQ(QELProxyPeekLoggingUserValue(), this);

    EXPECT_EQ(QELProxyLibSetLoggingEventHandler(nullptr, &marker), kQELError_NoErr);
    _qelProxyLogCritical(nullptr, "lost");
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(QELProxyPeekLoggingUserValue(), &marker);

    QELProxyLibSetLoggingEventHandler(&LogCapture::Handler, this);
    _qelProxyLogCritical(&context, "kept");
    EXPECT_EQ(Only(), "kept");
}

void LogThroughList(QELProxyContext* context, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    _qelProxyLogStandardv(context, format, args);
    va_end(args);
}

TEST_F(Logging, ArgumentListFormsFormatLikeTheVariadicOnes)
{
    LogThroughList(&context, "%s=%d %b", "n", 5, Bytes("ab"), 2u);
    EXPECT_EQ(Only(), "n=5 ab");
}

TEST_F(Logging, BufferConversionsRenderExactly)
{
    LogEverything();
    const u8 traffic[] = {'A', '\r', '\n', 0, '\\'};
    _qelProxyLogDebugData(&context, "read data: %b", traffic, 5u);
    EXPECT_EQ(Only(), "read data: A\r\n\\x00\\\\");

    const u8 counting[] = {1, 2, 3, 4, 5};
    _qelProxyLogDebug(&context, "%#b", counting, 5u);
    EXPECT_EQ(Only(), "0102 0304  05");
    _qelProxyLogDebug(&context, "[%#b]", counting, 0u);
    EXPECT_EQ(Only(), "[]");
    _qelProxyLogDebug(&context, "[%#b]", counting, 4u);
    EXPECT_EQ(Only(), "[0102 0304]");

    const u8 high[] = {0x7F, 0x80, 0xFF, '\t', ' ', '~'};
    _qelProxyLogDebug(&context, "%b|%#b", high, 6u, high, 3u);
    EXPECT_EQ(Only(), "\\x7F\\x80\\xFF\t ~|7F80 FF");
}

TEST_F(Logging, GroupedHexLengthFollowsTheFormula)
{
    std::vector<u8> bytes(40, 0xAB);
    for (u32 n = 0; n <= bytes.size(); ++n) {
        std::string out;
        QELRenderGroupedHex(out, bytes.data(), n);
        const u32 expected = n == 0 ? 0 : 2 * n + (n - 1) / 2 + (n - 1) / 4;
        EXPECT_EQ(out.size(), expected) << n;
    }
}

TEST_F(Logging, TrailingLineEndsAreOutsideTheLength)
{
    _qelProxyLogStandard(&context, "250 OK\r\n\r\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].length, 6u);
    EXPECT_EQ(entries[0].text, "250 OK\r\n\r\n");
    entries.clear();

    _qelProxyLogStandard(&context, "a\n\r\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].visible, "a\n");
}

TEST_F(Logging, ConversionsBeforeABufferKeepTheirArguments)
{
    const char* data = "xyz";
    _qelProxyLogStandard(&context, "%zu:%lld:%s %b", size_t{12}, -3LL, "s", Bytes(data), 3u);
    EXPECT_EQ(Only(), "12:-3:s xyz");
    _qelProxyLogStandard(&context, "%*d|%.*s|%b", 4, 7, 2, "abcdef", Bytes(data), 2u);
    EXPECT_EQ(Only(), "   7|ab|xy");
    _qelProxyLogStandard(&context, "%5.1f %#x %b", 2.25, 255u, Bytes(data), 1u);
    EXPECT_EQ(Only(), "  2.2 0xff x");
    // A doubled percent sign is literal text and takes no argument.
    _qelProxyLogStandard(&context, "100%%b %d %b", 5, Bytes(data), 3u);
    EXPECT_EQ(Only(), "100%b 5 xyz");
}

TEST_F(Logging, FormatsThatCannotBeSkippedSafelyDeliverTheErrorText)
{
    const char* refused[] = {
        "%hd %b", "%hhd %b", "%qd %b", "%Lf %b", "%n %b", "%1$d %b", "%Q %b", "%5b",
        "%.2b",   "%lb",     "%ls",    "%lc",    "trailing %", "%m",
    };
    for (const char* format : refused) {
        _qelProxyLogCritical(&context, format, 1, "x", 1u);
        ASSERT_EQ(entries.size(), 1u) << format;
        EXPECT_STREQ(entries[0].text.c_str(), kLoggingError) << format;
        EXPECT_EQ(entries[0].length, 41u);
        entries.clear();
    }
}

TEST_F(Logging, StandardConversionsMatchTheCLibrary)
{
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "%5d|%-5d|%+d|%05.2f|%x|%X|%lu|%lld|%zu|%jd|%td|%#o|%e|%g|%c|%s|%-4s|%p|%u",
                  42, -42, 3, 3.14159, 0xbeefu, 0xbeefu, 123456789012UL, -5LL, size_t{77},
                  intmax_t{-9}, ptrdiff_t{-2}, 8u, 1.5e10, 0.0001, 'q', "str", "ab",
                  static_cast<void*>(expected), 4000000000u);
    _qelProxyLogStandard(&context,
                         "%5d|%-5d|%+d|%05.2f|%x|%X|%lu|%lld|%zu|%jd|%td|%#o|%e|%g|%c|%s|%-4s|%p|%u",
                         42, -42, 3, 3.14159, 0xbeefu, 0xbeefu, 123456789012UL, -5LL, size_t{77},
                         intmax_t{-9}, ptrdiff_t{-2}, 8u, 1.5e10, 0.0001, 'q', "str", "ab",
                         static_cast<void*>(expected), 4000000000u);
    EXPECT_EQ(Only(), expected);

    // The old long forms, a negative star width and a null string.
    _qelProxyLogStandard(&context, "%D %U %O|%*d|%s", -7L, 7UL, 8UL, -3, 1,
                         static_cast<const char*>(nullptr));
    EXPECT_EQ(Only(), "-7 7 10|1  |(null)");
}

TEST_F(Logging, ErrorVariantsAppendTheCodeAndItsText)
{
    _qelProxyLogCriticalIfQELError(&context, kQELError_NoErr, "nothing %d", 1);
    EXPECT_TRUE(entries.empty());

    char text[256];
    qelErrorText(kQELError_OutOfMemory, text);
    EXPECT_STREQ(text, "out of memory"); // the crypto layer's text
    const std::string suffix = " error=-11999 (out of memory)";
    _qelProxyLogCriticalIfQELError(&context, kQELError_OutOfMemory, "unable to %s", "work");
    EXPECT_EQ(Only(), "unable to work" + suffix);
    EXPECT_EQ(entries.size(), 0u);

    // Delivered at critical level even when the context is quiet otherwise.
    context.logLevel = kQELProxyLogLevel_Critical;
    gGlobalLogLevel = kQELProxyLogLevel_None;
    _qelProxyLogCriticalQELError(&context, kQELError_OutOfMemory, "plain");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, kQELProxyLogLevel_Critical);
    EXPECT_EQ(Only(), "plain" + suffix);

    // A format that cannot be built gets no suffix.
    _qelProxyLogCriticalQELError(&context, kQELError_OutOfMemory, "%hd", 1);
    EXPECT_EQ(Only(), kLoggingError);
}

TEST_F(Logging, AllocationFailureText)
{
    _qelProxyLogCriticalAllocFailure(nullptr, "reading", 4096);
    EXPECT_EQ(Only(), "failed to allocate 4096 bytes of memory while reading");
}

TEST_F(Logging, RedactedSpanNeverReachesTheLog)
{
    LogEverything();
    const std::string line = "AUTH PLAIN AHVzZXIAc2VjcmV0\r\n";
    const u8* bytes = reinterpret_cast<const u8*>(line.data());
    _qelProxyLogDebugDataRedacted(&context, "send data: ", bytes, u32(line.size()), 11, 16);
    ASSERT_EQ(entries.size(), 1u);
    const std::string logged = entries[0].text;
    entries.clear();
    EXPECT_EQ(logged, "send data: AUTH PLAIN <16 bytes withheld>\r\n");
    EXPECT_EQ(logged.find("AHVzZXIAc2VjcmV0"), std::string::npos);

    // A span running past the end is clipped; an empty span withholds nothing.
    _qelProxyLogDebugDataRedacted(&context, "x: ", bytes, 4, 2, 100);
    EXPECT_EQ(Only(), "x: AU<2 bytes withheld>");
    _qelProxyLogDebugDataRedacted(&context, nullptr, bytes, 4, 0, 0);
    EXPECT_EQ(Only(), "AUTH");

    // Several spans; an overlap is not withheld twice, a span past the end is
    // clipped, an empty one withholds nothing, the rest is escaped as %b does.
    const std::string text = "0123456789\x01" "c";
    const QELTrafficSpan spans[] = {{0, 2}, {1, 3}, {6, 0}, {11, 100}};
    _qelProxyLogDebugDataWithheld(&context, "read data: ", reinterpret_cast<const u8*>(text.data()),
                                  u32(text.size()), spans, 4);
    EXPECT_EQ(Only(), "read data: <2 bytes withheld><2 bytes withheld>456789\\x01<1 bytes withheld>");

    // Traffic dumps are not built below the debug-and-data level.
    gGlobalLogLevel = kQELProxyLogLevel_Debug;
    _qelProxyLogDebugDataRedacted(&context, "send data: ", bytes, u32(line.size()), 11, 16);
    EXPECT_TRUE(entries.empty());
}

TEST_F(Logging, SkipFormattedArgsStepsOverEveryConversion)
{
    struct Probe {
        static QELError Skip(const char* format, long* next, ...)
        {
            va_list args;
            va_start(args, next);
            const QELError err = QELProxySkipFormattedArgs(format, &args);
            *next = err == kQELError_NoErr ? va_arg(args, long) : 0;
            va_end(args);
            return err;
        }
    };
    long next = 0;
    EXPECT_EQ(Probe::Skip("%d %s %*d %.*s %lld %zu %f %b %% %c", &next, 1, "s", 3, 4, 5, "t",
                          6LL, size_t{7}, 8.0, Bytes("b"), 1u, 'c', 0x5EL),
              kQELError_NoErr);
    EXPECT_EQ(next, 0x5EL);
    EXPECT_EQ(Probe::Skip("%hd", &next, 1), kQELError_Unknown);
    EXPECT_EQ(Probe::Skip("%Lf", &next, 1.0), kQELError_Unknown);
}

TEST_F(Logging, LevelNames)
{
    EXPECT_STREQ(QELProxyLogLevelName(0), "none");
    EXPECT_STREQ(QELProxyLogLevelName(1), "critical");
    EXPECT_STREQ(QELProxyLogLevelName(2), "standard");
    EXPECT_STREQ(QELProxyLogLevelName(3), "debug");
    EXPECT_STREQ(QELProxyLogLevelName(4), "debug and data");
    EXPECT_STREQ(QELProxyLogLevelName(9), "unknown");
}

TEST(JournalNotes, ResultsFollowTheCode)
{
    EXPECT_EQ(QELProxyLogResult(kQELError_NoErr, "t1"), kQELError_NoErr);
    EXPECT_EQ(QELProxyLogResult(kQELError_OutOfMemory, "t2"), kQELError_OutOfMemory);
    EXPECT_FALSE(IsQELError_Log(kQELError_NoErr, "t3"));
    EXPECT_TRUE(IsQELError_Log(kQELError_MatchNotFound, "t4"));
    EXPECT_TRUE(IsntQELError_Log(kQELError_NoErr, "t5"));
    EXPECT_FALSE(IsntQELError_Log(kQELError_MatchNotFound, "t6"));
    EXPECT_TRUE(IsQELError_LogIgnore(kQELError_MatchNotFound, "t7", kQELError_MatchNotFound));
    EXPECT_FALSE(IsntQELError_LogIgnore(kQELError_MatchNotFound, "t8", kQELError_MatchNotFound));
    EXPECT_TRUE(IsntQELError_LogIgnore(kQELError_NoErr, "t9", kQELError_MatchNotFound));
}

// Entries from many threads reach the handler one at a time.
TEST_F(Logging, DeliveryIsSerialised)
{
    static std::atomic<int> inside{0};
    static std::atomic<int> overlaps{0};
    static std::atomic<int> count{0};
    struct Serial {
        static QELError Handler(QELProxyEvent*, void*)
        {
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            std::this_thread::yield();
            count.fetch_add(1);
            inside.fetch_sub(1);
            return 0;
        }
    };
    QELProxyLibSetLoggingEventHandler(&Serial::Handler, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            QELProxyContext own{};
            own.logLevel = kQELProxyLogLevel_Standard;
            for (int i = 0; i < 200; ++i)
                _qelProxyLogStandard(&own, "thread %d entry %d %b", t, i, "abc", 3u);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(count.load(), 800);
    EXPECT_EQ(overlaps.load(), 0);
}

} // namespace

namespace {

// The handler runs under the library mutex and may log again on its thread.
TEST_F(Logging, HandlerMayLogAgainOnItsOwnThread)
{
    struct Nested {
        static QELError Handler(QELProxyEvent* event, void* user)
        {
            auto* seen = static_cast<std::vector<std::string>*>(user);
            seen->emplace_back(event->data.log.text);
            if (seen->size() == 1)
                _qelProxyLogCritical(nullptr, "nested");
            return 0;
        }
    };
    std::vector<std::string> seen;
    QELProxyLibSetLoggingEventHandler(&Nested::Handler, &seen);
    _qelProxyLogCritical(&context, "outer");
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "nested"}));
}

} // namespace
