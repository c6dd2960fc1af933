#include "core/buffers/pattern_match.h"

#include "core/buffers/byte_window.h"
#include "QELsdk.h"
#include "core/log_capture.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const u8* Bytes(const char* s) { return reinterpret_cast<const u8*>(s); }

QELError Parse(void* source, u32 nmatch, QELRegMatch* pairs, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err = QELProxyRegParseMatches(source, nmatch, pairs, spec, outs);
    va_end(outs);
    return err;
}

class RegEx {
public:
    explicit RegEx(const char* pattern)
    {
        EXPECT_EQ(QELRegComp(&regex_, pattern, kQELReg_Extended), kQELError_NoErr) << pattern;
    }
    ~RegEx() { QELRegFree(&regex_); }
    const QELRegEx* get() const { return &regex_; }

private:
    QELRegEx regex_{};
};

void ExpectRange(const QELProxyMailMatch& m, i64 start, i64 end, u32 group, const void* source)
{
    EXPECT_EQ(m.start, start);
    EXPECT_EQ(m.end, end);
    EXPECT_EQ(m.group, group);
    EXPECT_EQ(m.source, source);
}

TEST(MatchSpec, NumberedAndImpliedGroups)
{
    // Groups: 0 whole, 1 set, 2 and 3 unset, 4 set.
    QELRegMatch pairs[5] = {{0, 9}, {0, 2}, {-1, -1}, {-1, -1}, {5, 9}};
    int source = 0;
    QELProxyMailMatch a{}, b{}, c{};
    ASSERT_EQ(Parse(&source, 5, pairs, "%m%2i%*%m", &a, &b, &c), kQELError_NoErr);
    ExpectRange(a, 0, 9, 0, &source);
    ExpectRange(b, 5, 9, 4, &source); // first set group from 2
    ExpectRange(c, 5, 9, 4, &source); // after the skipped group 3 comes 4

    ASSERT_EQ(Parse(&source, 5, pairs, "%2m%i", &a, &b), kQELError_NoErr);
    ExpectRange(a, -1, -1, 2, &source); // an unset group exactly
    ExpectRange(b, 5, 9, 4, &source);
    ASSERT_EQ(Parse(&source, 4, pairs, "%2i", &a), kQELError_NoErr);
    ExpectRange(a, -1, -1, 0, nullptr); // none set from 2 on

    EXPECT_EQ(Parse(&source, 5, pairs, nullptr), kQELError_NoErr);
}

TEST(MatchSpec, MalformedSpecs)
{
    QELRegMatch pairs[3] = {{0, 4}, {0, 1}, {2, 4}};
    QELProxyMailMatch a{}, b{};
    const char* bad[] = {"%5m", "%3m", "%m%m%m%m", "%q", "m", "%m x", "%", "%99999999999999m"};
    for (const char* spec : bad)
        EXPECT_EQ(Parse(nullptr, 3, pairs, spec, &a, &b, &a, &b), kQELError_BadParameters)
            << spec;
    EXPECT_EQ(Parse(nullptr, 3, pairs, "%m", nullptr), kQELError_BadParameters);
    // Outputs filled before the error keep their values.
    a = {};
    EXPECT_EQ(Parse(nullptr, 3, pairs, "%1m%9m", &a, &b), kQELError_BadParameters);
    EXPECT_EQ(a.end, 1);
}

// A handler record that moves pair 0's end and takes one argument after it.
struct Extender {
    QELProxyRegMatchHandlerProc handler;
    u32 seenGroup;
    std::string restOfSpec;
    int argument;
    QELError answer;
};

QELError Extend(void*, u32 nmatch, QELRegMatch* pairs, u32 group, const char* spec, va_list args,
                void* record)
{
    auto* self = static_cast<Extender*>(record);
    self->seenGroup = group;
    self->restOfSpec = spec;
    self->argument = va_arg(args, int);
    if (nmatch > 0)
        pairs[0].end += 10;
    return self->answer;
}

// How many registers the engine is asked for: only what the spec reads.
TEST(MatchSpec, RegistersTheSpecReads)
{
    struct Case {
        const char* spec;
        u32 nsub;
        u32 registers;
    };
    const Case cases[] = {
        {nullptr, 9, 1},   {"", 9, 1},        {"%m", 9, 1},      {"%0h", 9, 1},
        {"%0m%0h", 9, 1},  {"%1m", 9, 2},     {"%m%m%m", 9, 3},  {"%13h%0h", 20, 14},
        {"%4i", 9, 10},    {"%0m%2i%6m", 9, 10}, {"%*%*%5m", 9, 6}, {"%12m", 9, 10},
        {"%3", 9, 10},     {"x", 9, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec ? c.spec : "(null)");
        EXPECT_EQ(QELProxyRegSpecRegisters(c.spec, c.nsub), c.registers);
    }
}

TEST(MatchSpec, HandlerSeesThePairsAndTheRest)
{
    QELRegMatch pairs[3] = {{0, 4}, {0, 1}, {2, 4}};
    Extender extender{Extend, 0, "", 0, 0};
    QELProxyMailMatch whole{};
    ASSERT_EQ(Parse(nullptr, 3, pairs, "%2h%0m", &extender, &whole, 77), kQELError_NoErr);
    EXPECT_EQ(extender.seenGroup, 2u);
    EXPECT_EQ(extender.restOfSpec, "h%0m");
    EXPECT_EQ(pairs[0].end, 14);
    EXPECT_EQ(whole.end, 14); // later conversions see the moved end

    extender.answer = kQELError_MatchNotFound;
    whole = {};
    EXPECT_EQ(Parse(nullptr, 3, pairs, "%1h%0m", &extender, 5, &whole), kQELError_MatchNotFound);
    EXPECT_EQ(extender.argument, 5);
    EXPECT_EQ(whole.end, 0); // the parse stopped

    Extender none{nullptr, 0, "", 0, 0};
    EXPECT_EQ(Parse(nullptr, 3, pairs, "%h", &none), kQELError_BadParameters);
}

class MatchBuffer : public LogCapture {};

TEST_F(MatchBuffer, MatchesInsideTheRangeAndLogsTheMatch)
{
    RegEx tagged("^([A-Za-z0-9]+) (OK|NO|BAD)( .*)?\r\n");
    const char* line = "junk* a17 OK done\r\ntrailing";
    const u8* buffer = Bytes(line);
    const u32 end = static_cast<u32>(std::strlen(line));
    QELProxyMailMatch whole{}, tag{}, status{}, text{};

    LogEverything();
    ASSERT_EQ(QELProxyRegMatchBuffer(&context, buffer, end, 6, tagged.get(), 0, "%m%m%m%m",
                                     &whole, &tag, &status, &text),
              kQELError_NoErr);
    ExpectRange(whole, 6, 19, 0, buffer);
    ExpectRange(tag, 6, 9, 1, buffer);
    ExpectRange(status, 10, 12, 2, buffer);
    ExpectRange(text, 12, 17, 3, buffer);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, kQELProxyLogLevel_DebugData);
    EXPECT_EQ(entries[0].visible.rfind("Matched: a17 OK done", 0), 0u) << entries[0].visible;
    entries.clear();

    // "^" anchors at the range start; the range end bounds the match.
    EXPECT_EQ(QELProxyRegMatchBuffer(&context, buffer, end, 0, tagged.get(), 0, "%m", &whole),
              kQELError_MatchNotFound);
    EXPECT_EQ(QELProxyRegMatchBuffer(&context, buffer, 18, 6, tagged.get(), 0, "%m", &whole),
              kQELError_MatchNotFound);
    EXPECT_TRUE(entries.empty());

    // Without a spec only the whole match is asked for; nothing is filled.
    EXPECT_EQ(QELProxyRegMatchBuffer(&context, buffer, end, 6, tagged.get(), 0, nullptr),
              kQELError_NoErr);
    entries.clear();

    // Below the data level nothing is logged.
    gGlobalLogLevel = kQELProxyLogLevel_Debug;
    context.logLevel = kQELProxyLogLevel_Debug;
    EXPECT_EQ(QELProxyRegMatchBuffer(&context, buffer, end, 6, tagged.get(), 0, "%1m", &tag),
              kQELError_NoErr);
    EXPECT_TRUE(entries.empty());

    EXPECT_EQ(QELProxyRegMatchBuffer(&context, buffer, 3, 6, tagged.get(), 0, nullptr),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyRegMatchBuffer(&context, nullptr, 3, 0, tagged.get(), 0, nullptr),
              kQELError_BadParameters);
}

TEST_F(MatchBuffer, ManyGroups)
{
    std::string pattern;
    for (int i = 0; i < 20; ++i)
        pattern += "(x)";
    RegEx many(pattern.c_str());
    const std::string subject(20, 'x');
    QELProxyMailMatch last{};
    ASSERT_EQ(QELProxyRegMatchBuffer(nullptr, Bytes(subject.c_str()), 20, 0, many.get(), 0,
                                     "%20m", &last),
              kQELError_NoErr);
    ExpectRange(last, 19, 20, 20, subject.c_str());
}

class PCREPattern : public LogCapture {
protected:
    void TearDown() override
    {
        QELProxyCleanupPCRERegEx(&record);
        LogCapture::TearDown();
    }

    // Runs the pattern on the window's data from its cursor, as a line reader does.
    int Run(QELProxyData* window)
    {
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(record.code, nullptr);
        const int rc = pcre2_match(record.code, window->buffer + window->dataOffset + window->cursor,
                                   window->dataLength - window->cursor, 0, 0, data, nullptr);
        const size_t* ov = pcre2_get_ovector_pointer(data);
        std::memcpy(ovector, ov, sizeof(size_t) * 2 * pcre2_get_ovector_count(data));
        pcre2_match_data_free(data);
        return rc;
    }

    QELError Fill(QELProxyData* window, int count, ...)
    {
        va_list pairs;
        va_start(pairs, count);
        const QELError err = QELProxyPCREParseMatches(window, &record, ovector, count, pairs);
        va_end(pairs);
        return err;
    }

    QELProxyPCRERegEx record{"^(?:(HELO)|(EHLO)) (?<host>[^\\r\\n]+)(?<extra> X)?\\r\\n", nullptr,
                             0};
    size_t ovector[64] = {};
};

TEST_F(PCREPattern, NamedAndNumberedGroups)
{
    ASSERT_EQ(QELProxyCompilePCRERegEx(record.pattern, PCRE2_CASELESS, &record), kQELError_NoErr);
    EXPECT_EQ(record.vectorSize, 15);

    QELProxyData* window = nullptr;
    ASSERT_EQ(QELProxyNewData(64, 64, &window), kQELError_NoErr);
    const char text[] = "xxEHLO mail.example\r\n";
    std::memcpy(window->buffer, text, sizeof text - 1);
    window->dataLength = sizeof text - 1;
    window->cursor = 2;
    const int count = Run(window);
    ASSERT_GT(count, 0);

    QELProxyMailMatch command{}, host{}, whole{}, none{};
    u8 extra = 9, ehlo = 9;
    ASSERT_EQ(Fill(window, count, "i:1", &command, "m:host", &host, "m:*", &whole, "b:extra",
                   &extra, "b:host", nullptr, "i:4", &none, nullptr),
              kQELError_NoErr);
    ExpectRange(command, 2, 6, 2, window); // group 1 unset: the first set one is 2
    ExpectRange(host, 7, 19, 3, window);
    ExpectRange(whole, 2, 21, 0, window);
    ExpectRange(none, -1, -1, 0, window);
    EXPECT_EQ(extra, 0);

    // An unset group behind the last set one lies beyond the count: group 0.
    QELProxyMailMatch extraRange{};
    ASSERT_EQ(Fill(window, count, "m:extra", &extraRange, "b:*", &ehlo, nullptr), 0);
    ExpectRange(extraRange, -1, -1, 0, window);
    EXPECT_EQ(ehlo, 1);
    EXPECT_TRUE(entries.empty());
    QELProxyFreeData(window);
}

TEST_F(PCREPattern, UnsetGroupBeforeASetOneKeepsItsNumber)
{
    record.pattern = "(?<a>x)?(?<b>y)";
    ASSERT_EQ(QELProxyCompilePCRERegEx(record.pattern, 0, &record), kQELError_NoErr);
    QELProxyData window{};
    u8 text[] = "y";
    window.buffer = text;
    window.dataLength = 1;
    const int count = Run(&window);
    ASSERT_EQ(count, 3);
    QELProxyMailMatch a{}, b{};
    u8 took = 9;
    ASSERT_EQ(Fill(&window, count, "m:a", &a, "m:b", &b, "b:a", &took, nullptr), 0);
    ExpectRange(a, -1, -1, 1, &window);
    ExpectRange(b, 0, 1, 2, &window);
    EXPECT_EQ(took, 0);
}

TEST_F(PCREPattern, BadSpecsAndUnknownNames)
{
    ASSERT_EQ(QELProxyCompilePCRERegEx(record.pattern, 0, &record), kQELError_NoErr);
    QELProxyData window{};
    const int count = 1;
    ovector[0] = 0;
    ovector[1] = 4;
    QELProxyMailMatch m{};
    const char* badSpecs[] = {"m", "x:*", "i:one", "q:host", ":*", "i1"};
    for (const char* spec : badSpecs) {
        EXPECT_EQ(Fill(&window, count, spec, &m, nullptr), kQELError_BadParameters) << spec;
        ASSERT_EQ(entries.size(), 1u) << spec;
        EXPECT_EQ(entries[0].visible.rfind("bad format passed to QELProxyPCREParseMatches error=-12000", 0), 0u)
            << entries[0].visible;
        entries.clear();
    }
    EXPECT_EQ(Fill(&window, count, "m:host", nullptr, nullptr), kQELError_BadParameters);
    entries.clear();

    EXPECT_EQ(Fill(&window, count, "m:nosuch", &m, nullptr), kQELError_NamedGroupMissing);
    EXPECT_EQ(Only(), "pcre_get_stringnumber failed with " +
                          std::to_string(PCRE2_ERROR_NOSUBSTRING));
}

TEST_F(PCREPattern, CompileFailuresAreLogged)
{
    const char* broken = "^(unclosed";
    EXPECT_EQ(QELProxyCompilePCRERegEx(broken, 0, &record), kQELError_PatternCompile);
    EXPECT_EQ(record.code, nullptr);
    EXPECT_EQ(record.vectorSize, 0);
    const std::string text = Only();
    EXPECT_NE(text.find(" at offset 10 in pattern \"^(unclosed\" error=-12577"),
              std::string::npos)
        << text;
    QELProxyCleanupPCRERegEx(&record);
    QELProxyPCRERegEx never{"x", nullptr, 0};
    QELProxyCleanupPCRERegEx(&never);

    // Compiling again releases the earlier code (the leak checker would see it).
    ASSERT_EQ(QELProxyCompilePCRERegEx("a(b)", 0, &record), 0);
    ASSERT_EQ(QELProxyCompilePCRERegEx("a(b)(c)", 0, &record), 0);
    EXPECT_EQ(record.vectorSize, 9);
}

TEST(RegExErrorText, TableAndFallbacks)
{
    struct Case {
        QELError code;
        u32 size;
        const char* text;
        QELError result;
    };
    const Case cases[] = {
        {-11974, 64, "regexec() failed to match", 0},
        {-12550, 64, "invalid regular expression", 0},
        {-12547, 64, "trailing backslash (\\)", 0},
        {-12545, 64, "brackets ([ ]) not balanced", 0},
        {-12539, 64, "empty (sub)expression", 0},
        {-12545, 10, "brackets ", kQELError_BufferTooSmall},
        {-12501, 64, "QELError #-12501", 0},
        {-12538, 64, "QELError #-12538", 0},
        {-12544, 25, "parentheses not balanced", 0},
        {-12544, 24, "parentheses not balance", kQELError_BufferTooSmall},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(QELRegExGetErrorString(c.code, c.size, buffer), c.result) << c.code;
        EXPECT_STREQ(buffer, c.text) << c.code;
    }
    char buffer[8];
    EXPECT_EQ(QELRegExGetErrorString(-12550, 0, buffer), kQELError_BadParameters);
    EXPECT_EQ(QELRegExGetErrorString(-12550, 8, nullptr), kQELError_BadParameters);

    // Other codes are the crypto layer's.
    char ours[128], theirs[128];
    EXPECT_EQ(QELRegExGetErrorString(kQELError_OutOfMemory, sizeof ours, ours),
              QELGetErrorString(kQELError_OutOfMemory, sizeof theirs, theirs));
    EXPECT_STREQ(ours, theirs);
}

} // namespace
