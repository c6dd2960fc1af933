// MIME-Version, Message-ID, Sender and From of a message view.
#include "mail/grammar/address_parser.h"
#include "mail/mime_fixture.h"
#include "mail/mime/mime_message_fields.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

namespace {

TEST(MimeMessageFields, MimeVersion)
{
    struct Case {
        const char* header;
        QELError error;
        double version;
    };
    const Case cases[] = {
        {"MIME-Version: 1.0 (produced by X)\r\n", 0, 1.0},
        {"MIME-Version: (c) 1 . 1\r\n", 0, 1.1},
        {"MIME-Version: 2.25\r\n", 0, 2.25},
        {"MIME-Version: 1\r\n", kQELError_MalformedField, 1.0},
        {"MIME-Version: 1.\r\n", kQELError_MalformedField, 1.0},
        {"MIME-Version: x.0\r\n", kQELError_MalformedField, 1.0},
        {"X: y\r\n", kQELError_MatchNotFound, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        ReadOnlyMessage view(std::string(c.header) + "\r\n");
        double version = -1;
        EXPECT_EQ(QELMIMEMessagePeekMIME_VersionField(view.message(), &version), c.error);
        EXPECT_DOUBLE_EQ(version, c.version);
    }
}

TEST(MimeMessageFields, MessageID)
{
    struct Case {
        const char* header;
        QELError error;
        const char* id;
    };
    const Case cases[] = {
        {"Message-ID: <abc.def@host.example> trailing\r\n", 0, "<abc.def@host.example>"},
        {"Message-ID: (c) <\"q x\"@[1.2.3.4]>\r\n", 0, "<q x@[1.2.3.4]>"},
        {"Message-ID: abc@host\r\n", kQELError_MalformedField, nullptr},
        {"Message-ID: <abc@host\r\n", kQELError_MalformedField, nullptr},
        {"Message-ID: <@host>\r\n", kQELError_MalformedField, nullptr},
        {"X: y\r\n", kQELError_MatchNotFound, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        ReadOnlyMessage view(std::string(c.header) + "\r\n");
        const char* id = nullptr;
        EXPECT_EQ(QELMIMEMessagePeekMessage_IDField(view.message(), &id), c.error);
        if (c.id) {
            EXPECT_STREQ(id, c.id);
        } else {
            EXPECT_EQ(id, nullptr);
        }
    }
}

TEST(MimeMessageFields, SenderFallsBackToFrom)
{
    ReadOnlyMessage both("From: \"Doe, Jane\" <jd@b>, x@y\r\nSender: Sec <sec@b>\r\n\r\n");
    const char *name = nullptr, *address = nullptr;
    ASSERT_EQ(QELMIMEMessagePeekSender(both.message(), &name, &address), 0);
    EXPECT_STREQ(name, "Sec");
    EXPECT_STREQ(address, "sec@b");
    QELMIMEMessageMailbox* from = nullptr;
    ASSERT_EQ(QELMIMEMessagePeekFromField(both.message(), &from), 0);
    ASSERT_NE(from, nullptr);
    EXPECT_STREQ(from->displayName, "Doe, Jane");
    ASSERT_NE(from->next, nullptr);
    EXPECT_STREQ(from->next->address, "x@y");

    ReadOnlyMessage fromOnly("From: Doe, John <jd@b>\r\n\r\n");
    ASSERT_EQ(QELMIMEMessagePeekSender(fromOnly.message(), &name, &address), 0);
    EXPECT_STREQ(name, "Doe, John");
    EXPECT_STREQ(address, "jd@b");

    ReadOnlyMessage neither("To: a@b\r\n\r\n");
    EXPECT_EQ(QELMIMEMessagePeekSender(neither.message(), &name, &address), kQELError_MatchNotFound);
    EXPECT_EQ(name, nullptr);

    ReadOnlyMessage badFrom("From: a@b junk\r\n\r\n");
    EXPECT_EQ(QELMIMEMessagePeekSender(badFrom.message(), &name, &address), kQELError_MalformedField);
}

} // namespace
