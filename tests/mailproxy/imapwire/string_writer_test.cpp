// The IMAP string writer, and messages whose header values try to end the
// response line or add items: every text reads back, with a strict IMAP
// reader, to exactly the values the views hold, with nothing after it.
#include "mailproxy/imapwire/imap_wire_fixture.h"

#include "mail/grammar/address_parser.h"
#include "mail/mime/mime_header_field.h"

#include <gtest/gtest.h>

namespace {

using imapwire::Crlf;

struct WriterCase {
    const char* name;
    std::string value;
    std::string string;   // as AppendString writes it
    std::string astring;  // as AppendAString writes it
};

class WriterTable : public testing::TestWithParam<WriterCase> {};

TEST_P(WriterTable, QuotesEscapesOrSendsALiteral)
{
    const WriterCase& c = GetParam();
    std::string string;
    QELIMAPWireAppendString(string, c.value);
    EXPECT_EQ(string, c.string);
    std::string astring;
    QELIMAPWireAppendAString(astring, c.value);
    EXPECT_EQ(astring, c.astring);
    for (const std::string& text : {string, astring}) {
        const auto item = qelimap::ParseItem(text);
        ASSERT_TRUE(item.has_value()) << text;
        EXPECT_EQ(item->text, c.value);
    }
    QELIOVec out{};
    ASSERT_EQ(QELIMAPWireAppendString(&out, c.value), 0);
    EXPECT_EQ(imapwire::Drain(out), c.string);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WriterTable,
    testing::Values(
        WriterCase{"Plain", "text/plain", "\"text/plain\"", "text/plain"},
        WriterCase{"Blank", "a b", "\"a b\"", "\"a b\""},
        WriterCase{"Empty", "", "\"\"", "\"\""},
        WriterCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        WriterCase{"TabAndControlStayQuoted", "a\tb\x01", "\"a\tb\x01\"", "\"a\tb\x01\""},
        WriterCase{"BareCR", "a\rb", "{3}\r\na\rb", "{3}\r\na\rb"},
        WriterCase{"BareLF", "a\nb", "{3}\r\na\nb", "{3}\r\na\nb"},
        WriterCase{"LineOfItsOwn", "x\r\n* 1 FETCH (FLAGS (\\Seen))", "{28}\r\nx\r\n* 1 FETCH (FLAGS (\\Seen))",
                   "{28}\r\nx\r\n* 1 FETCH (FLAGS (\\Seen))"},
        WriterCase{"NUL", std::string("a\0b", 3), std::string("{3}\r\na\0b", 8), std::string("{3}\r\na\0b", 8)},
        WriterCase{"EightBit", "caf\xC3\xA9", "{5}\r\ncaf\xC3\xA9", "{5}\r\ncaf\xC3\xA9"},
        WriterCase{"AtomSpecials", "a]", "\"a]\"", "\"a]\""},
        WriterCase{"Brace", "{5}", "\"{5}\"", "\"{5}\""},
        WriterCase{"Wildcards", "a%*", "\"a%*\"", "\"a%*\""},
        WriterCase{"Parentheses", "(x)", "\"(x)\"", "\"(x)\""},
        WriterCase{"AtomWithDots", "X-Mailer.1", "\"X-Mailer.1\"", "X-Mailer.1"}),
    [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

TEST(ImapWireWriter, NilForAnAbsentValue)
{
    std::string text;
    QELIMAPWireAppendNString(text, nullptr);
    text += ' ';
    QELIMAPWireAppendNString(text, "NIL");
    EXPECT_EQ(text, "NIL \"NIL\"");
}

TEST(ImapWireWriter, CleansResponseText)
{
    EXPECT_EQ(QELIMAPWireCleanResponseText(std::string_view("a\r\n* OK x\0y", 11)), "a  * OK x y");
    EXPECT_EQ(QELIMAPWireCleanResponseText("plain \"text\""), "plain \"text\"");
}

// Header values that each try to break out of their string.
const std::string kHostile = Crlf(
    "Content-Type: multipart/mixed; boundary=b\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain; name=\"a\\\"b\\\\c\"; y=\"caf\xC3\xA9\"\n"
    "Content-ID: <id\"1\\\\x>\n"
    "Content-Description: desc\rOK\n"
    "Content-Disposition: attachment; filename=\"f\\\") x\\\\\"\n"
    "\n"
    "part one\n"
    "--b\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "From: \"Ann \\\"Q\\\" \\\\ B\" <ann@example.org>\n"
    "Sender: =?utf-8?q?S=C3=A9?= \xC3\xA9t\xC3\xA9 <s@x.org>\n"
    "To: \"Bob\rX\" <bob@example.net>, \"T\\\\\" <\"a b\"@y.org>\n"
    "Subject: hi\" \\ \r* 1 FETCH\n (x) \xC3\xA9\n"
    "Message-ID: <m\"1@x>\n"
    "\n"
    "inner\n"
    "--b--\n");

const qelimap::Item& At(const qelimap::Item& item, size_t index)
{
    static const qelimap::Item none;
    return index < item.items.size() ? item.items[index] : none;
}

// What the views hold for the first display name of a field, read as the
// builders read it (To as an address list, From and Sender as mailbox lists).
std::string ViewDisplayName(QELMIMEPart* part, const char* field, bool groups)
{
    const u8* data = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMIMEPartPeekHeaderFieldValueData(part, field, &data, &length), 0);
    std::string name;
    if (groups) {
        QELMIMEMessageAddress* list = nullptr;
        EXPECT_EQ(QELMIMEMessageParseAddress_List(data, length, nullptr, &list), 0);
        if (list && list->mailboxes)
            name = list->mailboxes->displayName;
        QELMIMEMessageFreeAddressList(list);
    } else {
        QELMIMEMessageMailbox* list = nullptr;
        EXPECT_EQ(QELMIMEMessageParseMailbox_List(data, length, nullptr, 1, &list), 0);
        if (list)
            name = list->displayName;
        QELMIMEMessageFreeMailboxList(list);
    }
    return name;
}

std::string ViewValue(QELMIMEPart* part, const char* field)
{
    const char* value = nullptr;
    EXPECT_EQ(QELMIMEPartPeekHeaderFieldValue(part, field, &value), 0) << field;
    return value ? value : "";
}

TEST(ImapWireInjection, HostileValuesReadBackAsTheViewsHoldThem)
{
    ReadOnlyMessage view(kHostile);
    QELMIMEPart* first = nullptr;
    ASSERT_EQ(QELMIMEPartPeekSubparts(view.top(), &first), 0);
    QELMIMEPart* second = nullptr;
    ASSERT_EQ(QELMIMEPartPeekNextSibling(first, &second), 0);
    QELMIMEMessage* innerMessage = nullptr;
    const u8* body = nullptr;
    u32 bodyLength = 0;
    ASSERT_EQ(QELMIMEPartPeekBodyData(second, &body, &bodyLength), 0);
    ASSERT_EQ(QELMIMENewMessage(view.context(), body, bodyLength, &innerMessage), 0);
    QELMIMEPart* inner = nullptr;
    ASSERT_EQ(QELMIMEMessagePeekTopPart(innerMessage, &inner), 0);

    for (bool extensible : {false, true}) {
        const auto result = imapwire::Structure(view.top(), extensible);
        ASSERT_EQ(result.error, 0);
        const auto tree = qelimap::ParseItem(result.text);
        ASSERT_TRUE(tree.has_value()) << result.text;
        const qelimap::Item& one = At(*tree, 0);
        const qelimap::Item& params = At(one, 2);
        ASSERT_EQ(params.items.size(), 4u) << result.text;
        const char* name = nullptr;
        QELMIMEPartPeekContentTypeParameterValue(first, "name", nullptr, &name);
        EXPECT_EQ(params.items[1].text, name);
        const char* y = nullptr;
        QELMIMEPartPeekContentTypeParameterValue(first, "y", nullptr, &y);
        EXPECT_EQ(params.items[3].text, y);
        EXPECT_EQ(At(one, 3).text, ViewValue(first, "Content-ID"));
        EXPECT_EQ(At(one, 4).text, ViewValue(first, "Content-Description"));
        EXPECT_TRUE(At(one, 4).literal);
        if (extensible) {
            const char* filename = nullptr;
            QELMIMEPartPeekContentDispositionParameterValue(first, "filename", nullptr, &filename);
            EXPECT_EQ(At(At(At(one, 9), 1), 1).text, filename);
        }
        const qelimap::Item& envelope = At(At(*tree, 1), 7);
        ASSERT_EQ(envelope.items.size(), 10u) << result.text;
        EXPECT_EQ(At(envelope, 1).text, ViewValue(inner, "Subject"));
        EXPECT_TRUE(At(envelope, 1).literal);
        EXPECT_EQ(At(At(At(envelope, 2), 0), 0).text, ViewDisplayName(inner, "From", false));
        EXPECT_EQ(At(At(At(envelope, 3), 0), 0).text, ViewDisplayName(inner, "Sender", false));
        EXPECT_EQ(At(At(At(envelope, 5), 0), 0).text, ViewDisplayName(inner, "To", true));
        EXPECT_EQ(At(At(At(envelope, 5), 0), 2).text, "a b");
        EXPECT_EQ(At(envelope, 9).text, ViewValue(inner, "Message-ID"));
    }
    QELMIMEFreeMessage(innerMessage);
}

} // namespace
