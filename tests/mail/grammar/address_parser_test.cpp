// Mailbox and address-list parsing.
#include "mail/grammar/address_parser.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

const u8* Bytes(std::string_view s) { return reinterpret_cast<const u8*>(s.data()); }
u32 Len(std::string_view s) { return static_cast<u32>(s.size()); }

// "name|address;name|address" for a mailbox list.
std::string Describe(const QELMIMEMessageMailbox* list)
{
    std::string out;
    for (; list; list = list->next)
        out += std::string(list->displayName) + "|" + list->address + (list->next ? ";" : "");
    return out;
}

std::string Describe(const QELMIMEMessageAddress* list)
{
    std::string out;
    for (; list; list = list->next) {
        if (list->groupName)
            out += std::string(list->groupName) + ":[" + Describe(list->mailboxes) + "]";
        else
            out += Describe(list->mailboxes);
        if (list->next)
            out += " / ";
    }
    return out;
}

struct MailboxCase {
    std::string_view input;
    u8 commas;
    QELError error;
    std::string_view expected;
    u32 consumed;
};

TEST(AddressParser, Mailbox)
{
    const MailboxCase cases[] = {
        {"John Smith <js@b>", 1, 0, "John Smith|js@b", 17},
        {"\"Smith, \\\"J\\\"\" <js@b>", 1, 0, "Smith, \"J\"|js@b", 21},
        {"js@b (comment)", 1, 0, "|js@b", 4},
        {"undisclosed", 1, 0, "|undisclosed", 11},
        {"<@relay:js@b>", 1, 0, "|js@b", 13},
        {"", 1, kQELError_NamedGroupMissing, "", 0},
        {"  (only a comment)", 1, kQELError_NamedGroupMissing, "", 0},
        {"<>", 1, kQELError_NamedGroupMissing, "", 0},
    };
    for (const MailboxCase& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        QELMIMEMessageMailbox* mailbox = reinterpret_cast<QELMIMEMessageMailbox*>(1);
        u32 consumed = 99;
        EXPECT_EQ(QELMIMEMessageParseMailbox(Bytes(c.input), Len(c.input), &consumed, c.commas, &mailbox),
                  c.error);
        EXPECT_EQ(Describe(mailbox), c.expected);
        EXPECT_EQ(consumed, c.consumed);
        QELMIMEMessageFreeMailboxList(mailbox);
    }
    QELMIMEMessageMailbox* mailbox = nullptr;
    EXPECT_EQ(QELMIMEMessageParseMailbox(nullptr, 3, nullptr, 1, &mailbox), kQELError_BadParameters);
    EXPECT_EQ(mailbox, nullptr);
}

TEST(AddressParser, MailboxListsWithAndWithoutCommaPhrases)
{
    const std::string_view from = "Doe, John <jd@b>";
    QELMIMEMessageMailbox* list = nullptr;
    u32 consumed = 0;
    ASSERT_EQ(QELMIMEMessageParseMailbox_List(Bytes(from), Len(from), &consumed, 0, &list), 0);
    EXPECT_EQ(Describe(list), "Doe, John|jd@b");
    EXPECT_EQ(consumed, Len(from));
    QELMIMEMessageFreeMailboxList(list);

    ASSERT_EQ(QELMIMEMessageParseMailboxNoComma_List(Bytes(from), Len(from), &consumed, 0, &list), 0);
    EXPECT_EQ(Describe(list), "|Doe;John|jd@b");
    QELMIMEMessageFreeMailboxList(list);

    // Plain phrases pass over an empty entry; a comma phrase would take its ','.
    const std::string_view gaps = "a@b (x) , , c@d (y)";
    ASSERT_EQ(QELMIMEMessageParseMailboxNoComma_List(Bytes(gaps), Len(gaps), &consumed, 0, &list), 0);
    EXPECT_EQ(Describe(list), "|a@b;|c@d");
    EXPECT_EQ(consumed, Len(gaps));
    QELMIMEMessageFreeMailboxList(list);
}

TEST(AddressParser, MailboxListEdges)
{
    struct Case {
        std::string_view input;
        u8 trailing;
        QELError error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"a@b, c@d", 0, 0, "|a@b;|c@d"},
        {"a@b (x) , c@d (y)", 0, 0, "|a@b;|c@d"},
        {"a@b; rest", 0, kQELError_MalformedField, ""},
        {"a@b; rest", 1, 0, "|a@b"},
        {"", 0, kQELError_MalformedField, ""},
        {" ; ", 1, kQELError_MalformedField, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        QELMIMEMessageMailbox* list = nullptr;
        u32 consumed = 7;
        EXPECT_EQ(QELMIMEMessageParseMailbox_List(Bytes(c.input), Len(c.input), &consumed, c.trailing, &list),
                  c.error);
        EXPECT_EQ(Describe(list), c.expected);
        if (c.error) {
            EXPECT_EQ(consumed, 0u);
        }
        QELMIMEMessageFreeMailboxList(list);
    }
}

TEST(AddressParser, AddressLists)
{
    struct Case {
        std::string_view input;
        QELError error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"team: a@b, c@d;", 0, "team:[|a@b;|c@d]"},
        {"team:;", 0, "team:[]"},
        {"team: a@b", 0, "|team"},  // no ';': read as a mailbox, the rest skipped
        {"a@b garbage, c@d", 0, "|a@b / |c@d"},
        {"x@y, Team: \"A B\" <a@b>; , z@w", 0, "|x@y / Team:[A B|a@b] / |z@w"},
        {"a@b, c@d garbage", kQELError_MalformedField, ""},
        {"", kQELError_MalformedField, ""},
        {";;", kQELError_MalformedField, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        QELMIMEMessageAddress* list = nullptr;
        EXPECT_EQ(QELMIMEMessageParseAddress_List(Bytes(c.input), Len(c.input), nullptr, &list), c.error);
        EXPECT_EQ(Describe(list), c.expected);
        QELMIMEMessageFreeAddressList(list);
    }
    EXPECT_EQ(QELMIMEMessageParseAddress_List(nullptr, 0, nullptr, nullptr), kQELError_BadParameters);
}

TEST(AddressParser, HostileInputStaysLinear)
{
    // Unclosed comments and quotes at every position of a long value.
    std::string value = "a@b ";
    for (int i = 0; i < 20000; ++i)
        value += "(\"x";
    QELMIMEMessageAddress* list = nullptr;
    EXPECT_EQ(QELMIMEMessageParseAddress_List(Bytes(value), Len(value), nullptr, &list), 0);
    EXPECT_EQ(Describe(list), "|a@b");
    QELMIMEMessageFreeAddressList(list);

    std::string quotes(200000, '"');
    QELMIMEMessageMailbox* mailboxes = nullptr;
    QELMIMEMessageParseMailbox_List(Bytes(quotes), Len(quotes), nullptr, 1, &mailboxes);
    QELMIMEMessageFreeMailboxList(mailboxes);
}

} // namespace
