// BODY[section] values: the walk along part numbers, the bytes of each
// section kind, field lists, partial ranges, and sections of a forwarded
// message.
#include "mailproxy/imapwire/imap_wire_fixture.h"

#include <gtest/gtest.h>

namespace {

using imapwire::Crlf;
using imapwire::Literal;
using imapwire::Section;
using imapwire::SectionRequest;

constexpr u8 kNone = kQELIMAPWireSectionNone;
constexpr u8 kHeader = kQELIMAPWireSectionHeader;
constexpr u8 kFields = kQELIMAPWireSectionFields;
constexpr u8 kFieldsNot = kQELIMAPWireSectionFieldsNot;
constexpr u8 kText = kQELIMAPWireSectionText;
constexpr u8 kMIME = kQELIMAPWireSectionMIME;

// A single part of 120 bytes in all.
const std::string kSingleHeader = Crlf("Subject: s\nFrom: a@x.org\nTo: b@y.org\n");
const std::string kSingle = kSingleHeader + "\r\n" + std::string(120 - kSingleHeader.size() - 4, 'x') + "\r\n";

const std::string kTwoParts = Crlf(
    "Subject: two\n"
    "Content-Type: multipart/mixed; boundary=b\n"
    "\n"
    "--b\n"
    "\n"
    "first\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "second\n"
    "--b--\n");

// Part 2 forwards a message whose body is multipart.
const std::string kForwardMIME = Crlf("Content-Type: message/rfc822\nContent-Description: fwd\n");
const std::string kInnerHeader = Crlf("Subject: inner\nFrom: c@z.org\nContent-Type: multipart/alternative; boundary=i\n");
const std::string kInnerBody = Crlf("--i\n\ninner one\n--i\nContent-Type: text/html\n\n<b>inner two</b>\n--i--");
const std::string kForward = Crlf(
    "Subject: outer\n"
    "Content-Type: multipart/mixed; boundary=b\n"
    "\n"
    "--b\n"
    "\n"
    "cover\n"
    "--b\n") + kForwardMIME + "\r\n" + kInnerHeader + "\r\n" + kInnerBody + "\r\n--b--\r\n";

struct SectionCase {
    const char* name;
    const std::string* message;
    SectionRequest request;
    std::string expected;
};

class SectionTable : public testing::TestWithParam<SectionCase> {};

TEST_P(SectionTable, GivesTheSectionBytes)
{
    const SectionCase& c = GetParam();
    const auto result = Section(*c.message, c.request);
    ASSERT_EQ(result.error, 0);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_TRUE(qelimap::ParseSectionValue(result.text).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Parts, SectionTable,
    testing::Values(
        SectionCase{"WholeMessage", &kSingle, {}, Literal(kSingle)},
        SectionCase{"PartialInside", &kSingle, {.origin = 100, .size = 50}, Literal(kSingle.substr(100))},
        SectionCase{"PartialBeyond", &kSingle, {.origin = 200, .size = 50}, " {0}\r\n"},
        SectionCase{"PartialFromStart", &kSingle, {.origin = 0, .size = 5}, Literal(kSingle.substr(0, 5))},
        SectionCase{"PartialAtTheEnd", &kSingle, {.origin = 120, .size = 5}, " {0}\r\n"},
        SectionCase{"SingleOne", &kSingle, {.address = "1"}, Literal(kSingle.substr(kSingleHeader.size() + 2))},
        SectionCase{"SingleZero", &kSingle, {.address = "0"}, Literal(kSingle.substr(kSingleHeader.size() + 2))},
        SectionCase{"SingleTwo", &kSingle, {.address = "2"}, " NIL"},
        SectionCase{"SingleOneDotOne", &kSingle, {.address = "1.1"}, " NIL"},
        SectionCase{"Header", &kSingle, {.type = kHeader}, Literal(kSingleHeader + "\r\n")},
        SectionCase{"Text", &kSingle, {.type = kText}, Literal(kSingle.substr(kSingleHeader.size() + 2))},
        SectionCase{"Fields", &kSingle, {.type = kFields, .names = {"subject", "FROM"}},
                    Literal("Subject: s\r\nFrom: a@x.org\r\n\r\n")},
        SectionCase{"FieldsInMessageOrder", &kSingle, {.type = kFields, .names = {"To", "Subject"}},
                    Literal("Subject: s\r\nTo: b@y.org\r\n\r\n")},
        SectionCase{"FieldsNameMustMatchWhole", &kSingle, {.type = kFields, .names = {"Subj", "Subjects"}},
                    Literal("\r\n")},
        SectionCase{"FieldsNot", &kSingle, {.type = kFieldsNot, .names = {"Subject"}},
                    Literal("From: a@x.org\r\nTo: b@y.org\r\n\r\n")},
        SectionCase{"TwoPartsThird", &kTwoParts, {.address = "3"}, " NIL"},
        SectionCase{"TwoPartsFirstByZero", &kTwoParts, {.address = "0"}, Literal("first")},
        SectionCase{"TwoPartsSecond", &kTwoParts, {.address = "2"}, Literal("second")},
        SectionCase{"TwoPartsSecondMIME", &kTwoParts, {.address = "2", .type = kMIME},
                    Literal("Content-Type: text/plain\r\n\r\n")},
        SectionCase{"TwoPartsFirstMIMEWithoutFields", &kTwoParts, {.address = "1", .type = kMIME}, Literal("\r\n")},
        SectionCase{"TwoPartsNotANumber", &kTwoParts, {.address = "x"}, " NIL"},
        SectionCase{"TwoPartsHugeNumber", &kTwoParts, {.address = "99999999999999999999"}, " NIL"},
        SectionCase{"EmbeddedFirst", &kForward, {.address = "2.1"}, Literal("inner one")},
        SectionCase{"EmbeddedSecond", &kForward, {.address = "2.2"}, Literal("<b>inner two</b>")},
        SectionCase{"EmbeddedWhole", &kForward, {.address = "2"},
                    Literal(kInnerHeader + "\r\n" + kInnerBody)},
        SectionCase{"EmbeddedHeader", &kForward, {.address = "2", .type = kHeader},
                    Literal(kInnerHeader + "\r\n")},
        SectionCase{"EmbeddedText", &kForward, {.address = "2", .type = kText}, Literal(kInnerBody)},
        SectionCase{"EmbeddedFields", &kForward, {.address = "2", .type = kFields, .names = {"Subject"}},
                    Literal("Subject: inner\r\n\r\n")},
        SectionCase{"EmbeddedFieldsNot", &kForward,
                    {.address = "2", .type = kFieldsNot, .names = {"Subject", "Content-Type"}},
                    Literal("From: c@z.org\r\n\r\n")},
        SectionCase{"EmbeddedMIME", &kForward, {.address = "2", .type = kMIME}, Literal(kForwardMIME + "\r\n")},
        SectionCase{"EmbeddedPartMIME", &kForward, {.address = "2.2", .type = kMIME},
                    Literal("Content-Type: text/html\r\n\r\n")},
        SectionCase{"OuterHeader", &kForward, {.type = kFields, .names = {"Subject"}},
                    Literal("Subject: outer\r\n\r\n")}),
    [](const testing::TestParamInfo<SectionCase>& info) { return std::string(info.param.name); });

TEST(ImapWireSection, MessageWithoutFieldsGivesJustTheEmptyLine)
{
    const std::string message = "\r\nonly a body\r\n";
    for (u8 type : {kHeader, kFields, kFieldsNot})
        EXPECT_EQ(Section(message, {.type = type, .names = {"Subject"}}).text, Literal("\r\n")) << int(type);
}

TEST(ImapWireSection, FieldsKeepTheirOwnEightBitBytes)
{
    const std::string subject = "Subject: caf\xC3\xA9 \xE2\x82\xAC\r\n";
    const std::string message = "From: a@x.org\r\n" + subject + "\r\nbody\r\n";
    EXPECT_EQ(Section(message, {.type = kFields, .names = {"Subject"}}).text, Literal(subject + "\r\n"));
    EXPECT_EQ(Section(message, {.type = kFieldsNot, .names = {"From"}}).text, Literal(subject + "\r\n"));
    EXPECT_EQ(Section(message, {.type = kHeader}).text, Literal("From: a@x.org\r\n" + subject + "\r\n"));
}

TEST(ImapWireSection, FoldedFieldsComeWhole)
{
    const std::string message = "Subject: one\r\n two\r\n\tthree\r\nTo: b@y.org\r\n\r\nbody\r\n";
    EXPECT_EQ(Section(message, {.type = kFields, .names = {"Subject"}}).text,
              Literal("Subject: one\r\n two\r\n\tthree\r\n\r\n"));
}

// k message/rfc822 levels around a text message.
std::string Nested(int k)
{
    std::string message;
    for (int i = 0; i < k; ++i)
        message += "Content-Type: message/rfc822\r\n\r\n";
    return message + "Subject: inner\r\n\r\ntext\r\n";
}

TEST(ImapWireSection, EncapsulatedLevelsAreBoundedByDepth)
{
    EXPECT_EQ(Section(Nested(42), {.address = "1", .depth = 42}).text, Literal("text\r\n"));
    EXPECT_EQ(Section(Nested(43), {.address = "1", .depth = 42}).error, kQELError_MIMEStructure);
    EXPECT_EQ(Section(Nested(43), {.address = "1", .depth = 42}).text, "");
    // No caller's depth reaches past the shared bound.
    EXPECT_EQ(Section(Nested(101), {.address = "1", .depth = 1000}).error, kQELError_MIMEStructure);
    EXPECT_EQ(Section(Nested(100), {.address = "1", .depth = 1000}).text, Literal("text\r\n"));
}

TEST(ImapWireSection, TheLastOfTenThousandSiblings)
{
    std::string message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 1; i <= 10000; ++i)
        message += "--b\r\n\r\n" + std::to_string(i) + "\r\n";
    message += "--b--\r\n";
    EXPECT_EQ(Section(message, {.address = "10000"}).text, Literal("10000"));
    EXPECT_EQ(Section(message, {.address = "10001"}).text, " NIL");
}

TEST(ImapWireSection, RefusesBadArguments)
{
    ReadOnlyMessage view(kSingle);
    QELIOVec out{};
    EXPECT_EQ(QELIMAPWireAppendSection(&out, nullptr, 0, {}, 0, 0, view.top(), 42, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELIMAPWireAppendSection(&out, nullptr, 7, {}, 0, 0, view.top(), 42, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELIMAPWireAppendSection(&out, nullptr, kNone, {}, 0, 0, nullptr, 42, nullptr), kQELError_BadParameters);
    EXPECT_EQ(out.count, 0u);
}

} // namespace
