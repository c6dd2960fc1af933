// The tuning-option string: defaults, entry syntax, numbers, texts and the
// hand-over to the mail library's parser.
#include <gtest/gtest.h>

#include <string>

#include "QELproxy.h"
#include "core/service/service_registry.h"
#include "core/service/tuning_options.h"
#include "core/log_capture.h"

namespace {

i32 Option(QELProxyEsotericOption slot) { return QELProxyGetEsotericOption(slot); }

std::string Text(QELProxyEsotericOption slot)
{
    QELProxyOptionText text = QELProxyGetEsotericText(slot);
    return text ? "'" + *text + "'" : "none";
}

class TuningOptionsTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        fRegisteredParser = QELProxyRegisteredMailOptionParser();
        ASSERT_EQ(QELProxyLibSetEsotericOptions(kQELProxyDefaultEsotericOptions), 0);
    }
    // The parser registered before (the mail library's) comes back, so that
    // later tests of this program still hand the string over.
    void TearDown() override
    {
        QELProxyRegisterMailOptionParser(fRegisteredParser);
        QELProxyLibSetEsotericOptions(kQELProxyDefaultEsotericOptions);
        LogCapture::TearDown();
    }

    QELProxyMailOptionParser fRegisteredParser = nullptr;
};

TEST_F(TuningOptionsTest, DefaultStringSetsEverySlot)
{
    const i32 expected[kQELProxyEsotericOptionCount] = {
        50, 52, 3033, 45, 20000000, 32000, 1, 1, 1, 1, 47, 0, 0, 1, 65536, 1, 65, 1, 0, 42, 0};
    for (u32 slot = 0; slot < kQELProxyEsotericOptionCount; ++slot)
        EXPECT_EQ(Option(static_cast<QELProxyEsotericOption>(slot)), expected[slot]) << slot;
    EXPECT_EQ(Text(kQELProxyOption_HeaderQuery), "''");
    EXPECT_EQ(Text(kQELProxyOption_IMAPFolderIgnore), "''");
}

TEST_F(TuningOptionsTest, EntriesAndNumbers)
{
    struct Case {
        const char* options;
        QELProxyEsotericOption slot;
        i32 expected;
    };
    const Case cases[] = {
        {"uid-clump=7", kQELProxyOption_UidClump, 7},
        {"UID-CLUMP=8;", kQELProxyOption_UidClump, 8},             // keys ignore case
        {"  uid-clump=9", kQELProxyOption_UidClump, 9},            // blanks before the key
        {"uid-clump =10", kQELProxyOption_UidClump, 50},           // the key ends with a blank
        {"uid-clump", kQELProxyOption_UidClump, 50},               // no equals sign
        {"uid-clump=abc", kQELProxyOption_UidClump, 0},            // no digits
        {"uid-clump=-5", kQELProxyOption_UidClump, -5},
        {"uid-clump= 12x", kQELProxyOption_UidClump, 12},          // strtol rules
        {"uid-clump=99999999999", kQELProxyOption_UidClump, 2147483647},
        {";;uid-clump=7", kQELProxyOption_UidClump, 7},            // empty entries skipped
        {"new-imap=0; uid-clump=3", kQELProxyOption_UidClump, 3},  // both processed
        {"uid-clump=4;;", kQELProxyOption_UidClump, 4},
        {"uid-clump=5;", kQELProxyOption_UidClump, 5},
        {"preserve-encoded=1; bogus=3", kQELProxyOption_UidClump, 50}, // not ours: ignored
        {"max-buffer-resize=100", kQELProxyOption_MaxBufferResize, 0},
        {"max-buffer-resize=4095", kQELProxyOption_MaxBufferResize, 0},
        {"max-buffer-resize=4096", kQELProxyOption_MaxBufferResize, 4096},
        {"max-buffer-resize=1073741824", kQELProxyOption_MaxBufferResize, 1073741824},
        {"max-buffer-resize=1073741825", kQELProxyOption_MaxBufferResize, 0},
        {"new-imap=0", kQELProxyOption_NewIMAP, 0},
        {"disable-idle=1", kQELProxyOption_DisableIdle, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(QELProxyLibSetEsotericOptions(kQELProxyDefaultEsotericOptions), 0);
        EXPECT_EQ(QELProxyLibSetEsotericOptions(c.options), 0) << c.options;
        EXPECT_EQ(Option(c.slot), c.expected) << c.options;
    }
    EXPECT_TRUE(entries.empty());
}

TEST_F(TuningOptionsTest, TextValues)
{
    struct Case {
        const char* options;
        std::string expected;
    };
    const Case cases[] = {
        {"header-query='OR HEADER X-A \"b c\"'", "'OR HEADER X-A \"b c\"'"},
        {"header-query=''", "''"},
        {"header-query='open to the end", "'open to the end'"},
        {"header-query='a'b'", "'a'"},
        {"header-query=plain", "none"},    // no opening quote
        {"header-query= 'x'", "none"},     // the quote must follow the equals sign
        {"HEADER-QUERY='y';", "'y'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QELProxyLibSetEsotericOptions(c.options), 0) << c.options;
        EXPECT_EQ(Text(kQELProxyOption_HeaderQuery), c.expected) << c.options;
    }
}

TEST_F(TuningOptionsTest, TextWithALineBreakIsRefused)
{
    for (const char* options : {"header-query='X\r\nA01 LOGOUT'", "imap-folder-ignore='a\nb'",
                                "imap-folder-ignore='a\rb'"}) {
        ASSERT_EQ(QELProxyLibSetEsotericOptions("header-query='old'; imap-folder-ignore='old'"), 0);
        entries.clear();
        EXPECT_EQ(QELProxyLibSetEsotericOptions(options), 0);
        const QELProxyEsotericOption slot = options[0] == 'h' ? kQELProxyOption_HeaderQuery
                                                              : kQELProxyOption_IMAPFolderIgnore;
        EXPECT_EQ(Text(slot), "none") << options;
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, kQELProxyLogLevel_Critical);
        EXPECT_NE(entries[0].visible.find("line break"), std::string::npos);
    }
}

TEST_F(TuningOptionsTest, SnapshotOutlivesResetAndReplacement)
{
    ASSERT_EQ(QELProxyLibSetEsotericOptions("imap-folder-ignore='Junk'"), 0);
    QELProxyOptionText held = QELProxyGetEsotericText(kQELProxyOption_IMAPFolderIgnore);
    QELProxyResetEsotericTexts();
    ASSERT_EQ(QELProxyLibSetEsotericOptions("imap-folder-ignore='Spam'"), 0);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, "Junk");
    EXPECT_EQ(Text(kQELProxyOption_IMAPFolderIgnore), "'Spam'");
}

QELError sMailParserResult = 0;
std::string sMailParserSaw;
QELError MailParser(const char* options)
{
    sMailParserSaw = options;
    return sMailParserResult;
}

TEST_F(TuningOptionsTest, MailLibraryParserSeesTheStringFirst)
{
    QELProxyRegisterMailOptionParser(MailParser);
    sMailParserResult = kQELError_BadParameters;
    EXPECT_EQ(QELProxyLibSetEsotericOptions("preserve-encoded=1; uid-clump=9"),
              kQELError_BadParameters);
    EXPECT_EQ(sMailParserSaw, "preserve-encoded=1; uid-clump=9");
    EXPECT_EQ(Option(kQELProxyOption_UidClump), 50); // nothing of ours changed

    sMailParserResult = 0;
    EXPECT_EQ(QELProxyLibSetEsotericOptions("preserve-encoded=1; uid-clump=9"), 0);
    EXPECT_EQ(Option(kQELProxyOption_UidClump), 9);
}

TEST_F(TuningOptionsTest, NullStringAndConsoleCommand)
{
    EXPECT_EQ(QELProxyLibSetEsotericOptions(nullptr), kQELError_OutOfMemory);
    EXPECT_EQ(QELProxyProxysetCommand(1, "uid-clump=11"), "ProxyLib options set OK.\r\n");
    EXPECT_EQ(Option(kQELProxyOption_UidClump), 11);
    EXPECT_EQ(QELProxyProxysetCommand(2, "uid-clump=12"), "");
    EXPECT_EQ(Option(kQELProxyOption_UidClump), 11);
    EXPECT_EQ(QELProxyProxysetCommand(1, nullptr), "Error setting ProxyLib options.\r\n");
}

} // namespace
