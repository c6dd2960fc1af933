// BODY and BODYSTRUCTURE texts and the ENVELOPE of encapsulated messages,
// value for value, then the decisions where the builders differ from a
// plain reading and the bounds on nesting and width.
#include "mailproxy/imapwire/imap_wire_fixture.h"

#include <gtest/gtest.h>

namespace {

using imapwire::Crlf;
using imapwire::Structure;

// n lines of `width` bytes each, CRLF included.
std::string Lines(int n, int width)
{
    std::string body;
    for (int i = 0; i < n; ++i)
        body += std::string(static_cast<size_t>(width - 2), static_cast<char>('a' + i)) + "\r\n";
    return body;
}

const std::string kForward = Crlf(
    "Content-Type: multipart/mixed; boundary=\"b\"\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "see below\n"
    "--b\n"
    "Content-Type: message/rfc822\n"
    "Content-Disposition: inline\n"
    "\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
    "From: Ann <ann@example.org>\n"
    "Subject: Hello\n"
    "To: bob@example.net\n"
    "Message-ID: <1@example.org>\n"
    "\n"
    "Hi Bob\n"
    "--b--\n");

const std::string kForwardEnvelope =
    "(\"Mon, 1 Jan 2024 10:00:00 +0000\" \"Hello\" ((\"Ann\" NIL \"ann\" \"example.org\")) "
    "((\"Ann\" NIL \"ann\" \"example.org\")) ((\"Ann\" NIL \"ann\" \"example.org\")) "
    "((NIL NIL \"bob\" \"example.net\")) NIL NIL NIL \"<1@example.org>\")";

struct StructureCase {
    const char* name;
    std::string message;
    bool extensible;
    std::string expected;
};

class StructureTable : public testing::TestWithParam<StructureCase> {};

TEST_P(StructureTable, WritesEveryValueByteForByte)
{
    const StructureCase& c = GetParam();
    const auto result = Structure(c.message, c.extensible);
    ASSERT_EQ(result.error, 0);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_TRUE(qelimap::ParseItem(result.text).has_value()) << result.text;
}

const std::string kPlain42 = "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + Lines(3, 14);
const std::string kPlain120 = "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + Lines(3, 40);

const std::string kMixed = Crlf(
    "Content-Type: multipart/mixed; boundary=\"b\"\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "one\n"
    "--b\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>two</p>\n"
    "--b--\n");

// The encapsulated message's bytes: from its first field to the CRLF that
// belongs to the closing delimiter.
const size_t kForwardInnerLength = std::string_view(kForward).substr(kForward.find("Date:")).find("\r\n--b--");

INSTANTIATE_TEST_SUITE_P(
    Parts, StructureTable,
    testing::Values(
        StructureCase{"Plain42Extensible", kPlain42, true,
                      "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 42 3 NIL NIL NIL NIL)"},
        StructureCase{"Plain42Short", kPlain42, false,
                      "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 42 3)"},
        StructureCase{"Plain120Short", kPlain120, false,
                      "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 120 3)"},
        StructureCase{"Plain120Extensible", kPlain120, true,
                      "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 120 3 NIL NIL NIL NIL)"},
        StructureCase{"MixedShort", kMixed, false,
                      "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 0)(\"text\" \"html\" NIL NIL NIL \"7bit\" 10 0) "
                      "\"mixed\")"},
        StructureCase{"MixedExtensible", kMixed, true,
                      "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 0 NIL NIL NIL NIL)"
                      "(\"text\" \"html\" NIL NIL NIL \"7bit\" 10 0 NIL NIL NIL NIL) "
                      "\"mixed\" (\"boundary\" \"b\") NIL NIL NIL)"},
        StructureCase{"ForwardExtensible", kForward, true,
                      "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 9 0 NIL NIL NIL NIL)"
                      "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" " +
                          std::to_string(kForwardInnerLength) + " " + kForwardEnvelope +
                          " (\"text\" \"plain\" NIL NIL NIL \"7bit\" 6 0 NIL NIL NIL NIL) 6 NIL (\"inline\" NIL) "
                          "NIL NIL) \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)"},
        StructureCase{"ForwardShort", kForward, false,
                      "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 9 0)"
                      "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" " +
                          std::to_string(kForwardInnerLength) + " " + kForwardEnvelope +
                          " (\"text\" \"plain\" NIL NIL NIL \"7bit\" 6 0) 6) \"mixed\")"}),
    [](const testing::TestParamInfo<StructureCase>& info) { return std::string(info.param.name); });

// Envelopes of encapsulated messages, built from the top part's fields.
struct EnvelopeCase {
    const char* name;
    const char* fields;
    const char* expected;  // the ENVELOPE with the date and subject NIL
};

class EnvelopeTable : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTable, BuildsTheAddressLists)
{
    const EnvelopeCase& c = GetParam();
    const auto result = imapwire::Envelope(Crlf(std::string(c.fields) + "\nbody\n"));
    ASSERT_EQ(result.error, 0);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_TRUE(qelimap::ParseItem(result.text).has_value()) << result.text;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, EnvelopeTable,
    testing::Values(
        EnvelopeCase{"SenderAndReplyToAbsentTakeFrom", "From: Ann <ann@x.org>\n",
                     "(NIL NIL ((\"Ann\" NIL \"ann\" \"x.org\")) ((\"Ann\" NIL \"ann\" \"x.org\")) "
                     "((\"Ann\" NIL \"ann\" \"x.org\")) NIL NIL NIL NIL NIL)"},
        EnvelopeCase{"SenderAndReplyToEmptyTakeFrom", "From: Ann <ann@x.org>\nSender:\nReply-To: \n",
                     "(NIL NIL ((\"Ann\" NIL \"ann\" \"x.org\")) ((\"Ann\" NIL \"ann\" \"x.org\")) "
                     "((\"Ann\" NIL \"ann\" \"x.org\")) NIL NIL NIL NIL NIL)"},
        EnvelopeCase{"OwnSenderAndReplyTo", "From: a@x.org\nSender: s@x.org\nReply-To: r@x.org\n",
                     "(NIL NIL ((NIL NIL \"a\" \"x.org\")) ((NIL NIL \"s\" \"x.org\")) "
                     "((NIL NIL \"r\" \"x.org\")) NIL NIL NIL NIL NIL)"},
        EnvelopeCase{"FromWithoutAtIsNilThreeTimes", "From: ann\nTo: b@y.org\n",
                     "(NIL NIL NIL NIL NIL ((NIL NIL \"b\" \"y.org\")) NIL NIL NIL NIL)"},
        EnvelopeCase{"GroupOfTwo", "From: a@x.org\nTo: Team: b@y.org, c@z.org;\n",
                     "(NIL NIL ((NIL NIL \"a\" \"x.org\")) ((NIL NIL \"a\" \"x.org\")) ((NIL NIL \"a\" \"x.org\")) "
                     "((NIL NIL \"Team\" NIL)(NIL NIL \"b\" \"y.org\")(NIL NIL \"c\" \"z.org\")(NIL NIL NIL NIL)) "
                     "NIL NIL NIL NIL)"},
        EnvelopeCase{"EmptyGroup", "From: a@x.org\nCc: Empty:;\n",
                     "(NIL NIL ((NIL NIL \"a\" \"x.org\")) ((NIL NIL \"a\" \"x.org\")) ((NIL NIL \"a\" \"x.org\")) "
                     "NIL ((NIL NIL \"Empty\" NIL)(NIL NIL NIL NIL)) NIL NIL NIL)"},
        EnvelopeCase{"BareWordMakesTheListNil", "From: a@x.org\nBcc: b@y.org, bob\n",
                     "(NIL NIL ((NIL NIL \"a\" \"x.org\")) ((NIL NIL \"a\" \"x.org\")) ((NIL NIL \"a\" \"x.org\")) "
                     "NIL NIL NIL NIL NIL)"},
        EnvelopeCase{"DateSubjectAndIds",
                     "Date: Tue, 2 Jan 2024\nSubject: Re: x\nIn-Reply-To: <a@b>\nMessage-ID: <c@d>\n",
                     "(\"Tue, 2 Jan 2024\" \"Re: x\" NIL NIL NIL NIL NIL NIL \"<a@b>\" \"<c@d>\")"}),
    [](const testing::TestParamInfo<EnvelopeCase>& info) { return std::string(info.param.name); });

// The extension data of a single part: disposition, language, location.
struct ExtensionCase {
    const char* name;
    const char* fields;
    const char* expected;  // what follows the MD5 value
};

class ExtensionTable : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTable, WritesDispositionLanguageAndLocation)
{
    const ExtensionCase& c = GetParam();
    const auto result = Structure(Crlf(std::string(c.fields) + "\nbody\n"), true);
    ASSERT_EQ(result.error, 0);
    EXPECT_EQ(result.text, std::string("(\"text\" \"plain\" NIL NIL NIL \"7bit\" 6 1 NIL ") + c.expected + ")");
    EXPECT_TRUE(qelimap::ParseItem(result.text).has_value()) << result.text;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ExtensionTable,
    testing::Values(
        ExtensionCase{"OneLanguage", "Content-Language: en\n", "NIL \"en\" NIL"},
        ExtensionCase{"TwoLanguages", "Content-Language: en, de\n", "NIL (\"en\" \"de\") NIL"},
        ExtensionCase{"LanguagesWithComments", "Content-Language: (x) en (y) , de\n", "NIL (\"en\" \"de\") NIL"},
        ExtensionCase{"OnlyCommas", "Content-Language: ,,,\n", "NIL NIL NIL"},
        ExtensionCase{"CommaWithoutTag", "Content-Language: en,\n", "NIL NIL NIL"},
        ExtensionCase{"EmptyLanguage", "Content-Language:\n", "NIL NIL NIL"},
        ExtensionCase{"Location", "Content-Location: http://x.org/a\n", "NIL NIL \"http://x.org/a\""},
        ExtensionCase{"LocationOnlyComment", "Content-Location: (c)\n", "NIL NIL NIL"},
        ExtensionCase{"DispositionInFieldOrder", "Content-Disposition: attachment; a=1; b=2\n",
                      "(\"attachment\" (\"a\" \"1\" \"b\" \"2\")) NIL NIL"},
        ExtensionCase{"DispositionWithoutParameters", "Content-Disposition: inline\n", "(\"inline\" NIL) NIL NIL"},
        ExtensionCase{"DispositionWithoutType", "Content-Disposition: ;a=1\n", "NIL NIL NIL"},
        ExtensionCase{"DispositionParameterWithoutName", "Content-Disposition: inline; =1\n", "NIL NIL NIL"}),
    [](const testing::TestParamInfo<ExtensionCase>& info) { return std::string(info.param.name); });

TEST(ImapWireStructure, MalformedContentTypeHasNoParameters)
{
    for (const char* field : {"Content-Type: ;x=1\n", "Content-Type: text/plain; =x\n"}) {
        const auto result = Structure(Crlf(std::string(field) + "\nbody\n"), false);
        ASSERT_EQ(result.error, 0) << field;
        EXPECT_TRUE(result.text.find(" NIL NIL NIL \"7bit\" 6 1)") != std::string::npos) << result.text;
    }
}

// Parts the views cannot split are all header and no body, so a crafted
// part never makes the whole structure unbuildable.
TEST(ImapWireStructure, UnsplittablePartsAreAllHeader)
{
    const std::string empty = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 0 0)";
    EXPECT_EQ(Structure(std::string("Subject: x"), false).text, empty);
    EXPECT_EQ(Structure(std::string("x"), false).text, empty);
    EXPECT_EQ(Structure(std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nSubject: x\r\n--b--\r\n"), false)
                  .text,
              "(" + empty + " \"mixed\")");
    EXPECT_EQ(imapwire::Section("Subject: x", {.type = kQELIMAPWireSectionHeader}).text,
              imapwire::Literal("Subject: x\r\n"));
    EXPECT_EQ(imapwire::Section("Subject: x", {.type = kQELIMAPWireSectionText}).text, imapwire::Literal(""));
}

TEST(ImapWireStructure, MultipartWithoutPartsGetsOneEmptyTextChild)
{
    const std::string message = Crlf("Content-Type: multipart/mixed; boundary=b\n\nno parts at all\n");
    EXPECT_EQ(Structure(message, true).text,
              "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0 NIL NIL NIL NIL) \"mixed\" "
              "(\"boundary\" \"b\") NIL NIL NIL)");
    EXPECT_EQ(Structure(message, false).text,
              "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0) \"mixed\")");
}

// k message/rfc822 levels around a text message: k + 1 levels in all.
std::string Nested(int k)
{
    std::string message;
    for (int i = 0; i < k; ++i)
        message += "Content-Type: message/rfc822\r\n\r\n";
    return message + "Subject: inner\r\n\r\ntext\r\n";
}

TEST(ImapWireStructure, NestingStopsAtOneHundredLevels)
{
    for (bool extensible : {false, true}) {
        const auto deepest = Structure(Nested(99), extensible);
        EXPECT_EQ(deepest.error, 0);
        EXPECT_TRUE(qelimap::ParseItem(deepest.text).has_value());
        const auto deeper = Structure(Nested(100), extensible);
        EXPECT_EQ(deeper.error, kQELError_MIMEStructure);
        EXPECT_EQ(deeper.text, "");
    }
    EXPECT_EQ(Structure(Nested(5000), true).error, kQELError_MIMEStructure);
}

TEST(ImapWireStructure, TenThousandSiblings)
{
    std::string message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 10000; ++i)
        message += "--b\r\n\r\n" + std::to_string(i) + "\r\n";
    message += "--b--\r\n";
    const auto result = Structure(message, true);
    ASSERT_EQ(result.error, 0);
    const auto item = qelimap::ParseItem(result.text);
    ASSERT_TRUE(item.has_value());
    ASSERT_EQ(item->items.size(), 10000u + 5u);
    EXPECT_EQ(item->items[9999].items[6].text, "4");  // "9999"
}

TEST(ImapWireStructure, MessageBodyStructureIsEmptyOnFailure)
{
    QELContext* context = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &context), 0);
    const std::string good = kPlain42;
    EXPECT_EQ(QELIMAPWireMessageBodyStructure(context, reinterpret_cast<const u8*>(good.data()),
                                              static_cast<u32>(good.size()), nullptr),
              "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 42 3 NIL NIL NIL NIL)");
    const std::string deep = Nested(100);
    EXPECT_EQ(QELIMAPWireMessageBodyStructure(context, reinterpret_cast<const u8*>(deep.data()),
                                              static_cast<u32>(deep.size()), nullptr),
              "");
    EXPECT_EQ(QELIMAPWireMessageBodyStructure(nullptr, reinterpret_cast<const u8*>(good.data()),
                                              static_cast<u32>(good.size()), nullptr),
              "");
    QELFreeContext(context);
}

} // namespace
