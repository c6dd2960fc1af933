// The mail layer's line patterns after the library's start: what each one
// takes at the start of a range, also under a host locale in which bytes
// above 0x7F could mean letters.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <string_view>

#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/mail_fixture.h"

namespace {

// The length of the match at the start of `subject`, -1 for none.
i64 MatchLength(const QELRegEx* regex, std::string_view subject)
{
    QELRegMatch match[1] = {{0, static_cast<i64>(subject.size())}};
    const QELError err = QELRegExec(regex, subject.data(), 1, match, kQELReg_StartEnd);
    if (err == kQELError_MatchNotFound)
        return -1;
    EXPECT_EQ(err, kQELError_NoErr);
    EXPECT_EQ(match[0].start, 0);
    return match[0].end;
}

class MailPatterns : public MailLayerTest {};

TEST_F(MailPatterns, WhatEachPatternTakes)
{
    using namespace std::string_view_literals;
    struct Case {
        const char* pattern;
        const QELRegEx* regex;
        std::string_view subject;
        i64 length;
    };
    const QELRegEx* sasl = QELProxyMailSASLParameterRegEx();
    const Case cases[] = {
        {"line", &gQELProxyMailLineRegEx, "a\rb c\nd\r\n"sv, 9}, // bare CR and LF inside
        {"line", &gQELProxyMailLineRegEx, "abc\r\ndef\r\n"sv, 5}, // one line only
        {"line", &gQELProxyMailLineRegEx, "abc\r\r\n"sv, 6},
        {"line", &gQELProxyMailLineRegEx, "abc"sv, -1},
        {"fws", &gQELProxyMailFWSRegEx, "\r\n\t x"sv, 4},
        {"fws", &gQELProxyMailFWSRegEx, "\r\nx"sv, -1},
        {"base64 line", &gQELProxyMailBase64LineRegEx, "\r\n"sv, 2},
        {"base64 line", &gQELProxyMailBase64LineRegEx, "YWJj\r\n"sv, 6},
        {"base64 line", &gQELProxyMailBase64LineRegEx, "YQ==\r\n"sv, 6},
        {"base64 line", &gQELProxyMailBase64LineRegEx, "YWI=\r\n"sv, 6},
        {"base64 line", &gQELProxyMailBase64LineRegEx, "YWJjYWI=\r\n"sv, 10},
        {"base64 line", &gQELProxyMailBase64LineRegEx, "YWJ\r\n"sv, -1},
        {"base64 line", &gQELProxyMailBase64LineRegEx, "YQ==YWJj\r\n"sv, -1},
        {"base64 string", &gQELProxyMailBase64StringRegEx, "YWJjYQ== rest"sv, 8},
        {"base64 string", &gQELProxyMailBase64StringRegEx, "YWJ"sv, -1},
        {"end of line", &gQELProxyMailEndOfLineRegEx, "\r\nx"sv, 2},
        {"end of line", &gQELProxyMailEndOfLineRegEx, " \r\n"sv, -1},
        {"sasl parameter", sasl, " PLAIN"sv, 6},
        {"sasl parameter", sasl, "=LOGIN CRAM-MD5"sv, 6},
        {"sasl parameter", sasl, "PLAIN"sv, -1},
        {"auth line", &gQELProxyMailAUTHBase64LineRegEx, "*\r\n"sv, 3},
        {"auth line", &gQELProxyMailAUTHBase64LineRegEx, "\r\n"sv, 2},
        {"auth line", &gQELProxyMailAUTHBase64LineRegEx, "YWJj\r\n"sv, 6},
        {"auth line", &gQELProxyMailAUTHBase64LineRegEx, "YWJj"sv, -1},
        {"auth string", &gQELProxyMailAUTHBase64StringRegEx, "YWJj"sv, 4},
        {"auth string", &gQELProxyMailAUTHBase64StringRegEx, "*"sv, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchLength(c.regex, c.subject), c.length)
            << c.pattern << " on \"" << std::string(c.subject) << "\"";
}

TEST_F(MailPatterns, BytesAboveASCIIAreNoLettersWhateverTheLocale)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(MatchLength(&gQELProxyMailBase64StringRegEx, "\xE9YWJ"), -1);
    EXPECT_EQ(MatchLength(&gQELProxyMailBase64LineRegEx, "YWJ\xE9\r\n"), -1);
    EXPECT_EQ(MatchLength(QELProxyMailSASLParameterRegEx(), " PL\xE9IN"), 3);
    EXPECT_EQ(MatchLength(QELProxyMailSASLParameterRegEx(), " \x7F"), 2);
    std::setlocale(LC_ALL, previous.c_str());
}

} // namespace
