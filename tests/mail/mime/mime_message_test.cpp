// Message and part views: the split into header and body, the children of
// multiparts and the links between parts.
#include "mail/mime_fixture.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MimeMessage, NewMessageChecksItsArguments)
{
    QELContext* context = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &context), 0);
    const u8 bytes[] = {'\r', '\n'};
    QELMIMEMessage* message = reinterpret_cast<QELMIMEMessage*>(1);
    EXPECT_EQ(QELMIMENewMessage(nullptr, bytes, 2, &message), kQELError_BadParameters);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(QELMIMENewMessage(context, bytes, 2, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELMIMENewMessage(context, nullptr, 2, &message), kQELError_BadParameters);

    // A part lies in the message's bytes.
    ASSERT_EQ(QELMIMENewMessage(context, bytes, 2, &message), 0);
    QELMIMEPart* part = nullptr;
    EXPECT_EQ(QELMIMENewPartFromMessage(message, bytes + 1, 1, &part), 0);
    for (u32 length : {2u, UINT32_MAX}) {
        EXPECT_EQ(QELMIMENewPartFromMessage(message, bytes + 1, length, &part), kQELError_BadParameters);
        EXPECT_EQ(part, nullptr);
    }
    const u8 other[] = {'\r', '\n'};
    EXPECT_EQ(QELMIMENewPartFromMessage(message, other, 2, &part), kQELError_BadParameters);
    QELMIMEFreeMessage(message);

    // Null bytes of length 0 make a valid view without a top part.
    ASSERT_EQ(QELMIMENewMessage(context, nullptr, 0, &message), 0);
    EXPECT_EQ(QELMIMEMessagePeekContext(message), context);
    QELMIMEPart* top = reinterpret_cast<QELMIMEPart*>(1);
    EXPECT_EQ(QELMIMEMessagePeekTopPart(message, &top), kQELError_BadParameters);
    EXPECT_EQ(top, nullptr);
    QELMIMEFreeMessage(message);
    QELMIMEFreeMessage(nullptr);
    QELFreeContext(context);
}

TEST(MimeMessage, NullPartsAndOutArguments)
{
    const u8* data = reinterpret_cast<const u8*>(1);
    u32 length = 9;
    EXPECT_EQ(QELMIMEPartPeekBodyData(nullptr, &data, &length), kQELError_BadParameters);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    QELMIMEPart* child = reinterpret_cast<QELMIMEPart*>(1);
    EXPECT_EQ(QELMIMEPartPeekSubparts(nullptr, &child), 0);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(QELMIMEPartPeekNextSibling(nullptr, nullptr), kQELError_BadParameters);
    EXPECT_FALSE(QELMIMEPartIsTopOfMessage(nullptr));
    EXPECT_EQ(QELMIMEPartPeekContext(nullptr), nullptr);
    EXPECT_EQ(QELMIMEMessagePeekContext(nullptr), nullptr);
}

TEST(MimeMessage, HeaderAndBodySplit)
{
    struct Case {
        std::string_view input;
        QELError error;
        std::string_view header;
        std::string_view body;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"\r\nbody", 0, "", "body"},
        {"\r\n", 0, "", ""},
        {"A: b\r\n", 0, "A: b\r\n", ""},
        {"A: b", kQELError_MIMEStructure, "<null>", "<null>"},
        {"x", kQELError_MIMEStructure, "<null>", "<null>"},
        {"", kQELError_MIMEStructure, "<null>", "<null>"},
        {"A: b\r\n\r\nbody\r\n", 0, "A: b\r\n", "body\r\n"},
        {"A: b\r\n c\r\nD: e\r\n\r\n\r\n\r\nx", 0, "A: b\r\n c\r\nD: e\r\n", "\r\n\r\nx"},
        {"A: \0b\r\n\r\n\0\xff"sv, 0, "A: \0b\r\n"sv, "\0\xff"sv},
        {"A: b\nC: d\n\nbody", kQELError_MIMEStructure, "<null>", "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        ReadOnlyMessage view(c.input);
        QELMIMEPart* top = view.top();
        ASSERT_NE(top, nullptr);
        EXPECT_TRUE(QELMIMEPartIsTopOfMessage(top));
        const u8 *header = nullptr, *body = nullptr;
        u32 headerLength = 0, bodyLength = 0;
        EXPECT_EQ(QELMIMEPartPeekHeaderAndBodyData(top, &header, &headerLength, &body, &bodyLength), c.error);
        EXPECT_EQ(Text(header, headerLength), c.header);
        EXPECT_EQ(Text(body, bodyLength), c.body);
        // A failed split is tried again and fails again.
        EXPECT_EQ(QELMIMEPartPeekBodyData(top, nullptr, nullptr), c.error);
        const u8* whole = nullptr;
        u32 wholeLength = 0;
        EXPECT_EQ(QELMIMEPartPeekData(top, &whole, &wholeLength), 0);
        EXPECT_EQ(whole, view.bytes());
        EXPECT_EQ(wholeLength, c.input.size());
    }
}

// Bodies of the children of the top part, "<none>" when it has none; a
// nested multipart is shown as [child, child].
std::string Children(QELMIMEPart* part, int depth = 0)
{
    QELMIMEPart* child = nullptr;
    EXPECT_EQ(QELMIMEPartPeekSubparts(part, &child), 0);
    if (child == nullptr)
        return "<none>";
    std::string out;
    QELMIMEPart* previous = nullptr;
    for (; child; ) {
        QELMIMEPart* parent = nullptr;
        QELMIMEPart* before = nullptr;
        EXPECT_EQ(QELMIMEPartPeekParent(child, &parent), 0);
        EXPECT_EQ(parent, part);
        EXPECT_EQ(QELMIMEPartPeekPreviousSibling(child, &before), 0);
        EXPECT_EQ(before, previous);
        EXPECT_FALSE(QELMIMEPartIsTopOfMessage(child));
        if (!out.empty())
            out += ", ";
        QELMIMEPart* grandchild = nullptr;
        QELMIMEPartPeekSubparts(child, &grandchild);
        if (grandchild != nullptr && depth < 5) {
            out += "[" + Children(child, depth + 1) + "]";
        } else {
            const u8* body = nullptr;
            u32 length = 0;
            QELMIMEPartPeekBodyData(child, &body, &length);
            out += Text(body, length);
        }
        previous = child;
        QELMIMEPart* next = nullptr;
        EXPECT_EQ(QELMIMEPartPeekNextSibling(child, &next), 0);
        child = next;
    }
    return out;
}

TEST(MimeMessage, MultipartChildren)
{
    struct Case {
        const char* name;
        std::string_view message;
        std::string_view children;
    };
    const Case cases[] = {
        {"preamble and epilogue",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\npreamble\r\n--b\r\n\r\none\r\n--b\r\n"
         "X: y\r\n\r\ntwo\r\n--b--\r\nepilogue\r\n",
         "one, two"},
        {"delimiter right after the empty line",
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\none\r\n--b--\r\n", "one"},
        {"longer boundary inside a child is text",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--bc\r\nmore\r\n--b--\r\n",
         "one\r\n--bc\r\nmore"},
        {"blanks after a delimiter",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b  \r\n\r\ntwo\r\n--b--\r\n",
         "one, two"},
        {"no close delimiter",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\nrest", "one, two\r\nrest"},
        {"nothing after the close delimiter is looked at",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b--\r\n--b\r\n\r\nlost\r\n", "one"},
        {"nested multipart",
         "Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\n"
         "Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n\r\na\r\n--inner\r\n\r\nb\r\n"
         "--inner--\r\n--outer\r\n\r\nc\r\n--outer--\r\n",
         "[a, b], c"},
        // Delimiter lines among lines of other boundaries.
        {"boundary with a space",
         "Content-Type: multipart/mixed; boundary=\"a b\"\r\n\r\n--a b\r\n\r\none\r\n--a\r\n--a bc\r\nstill\r\n"
         "--a b\t\r\n\r\ntwo\r\n--a b--\r\n",
         "one\r\n--a\r\n--a bc\r\nstill, two"},
        {"boundary ending in hyphens",
         "Content-Type: multipart/mixed; boundary=\"x--\"\r\n\r\n--x--\r\n\r\none\r\n--x\r\n--x--\r\n\r\ntwo\r\n"
         "--x---- \r\n",
         "one\r\n--x, two"},
        {"two hyphens and text after a delimiter are text",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b--x\r\nmore\r\n--b-- \r\n", "one\r\n--b--x\r\nmore"},
        {"a delimiter in the last two bytes counts",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--bxy", "one"},
        {"three bytes after it do not",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--bxyz", "one\r\n--bxyz"},
        {"type compared without regard to case", "Content-Type: MultiPart/X; BOUNDARY=b\r\n\r\n--b\r\n\r\none\r\n--b--", "one"},
        {"text/plain has no children", "Content-Type: text/plain\r\n\r\n--b\r\n\r\none\r\n", "<none>"},
        {"no Content-Type", "X: y\r\n\r\n--b\r\n\r\none\r\n", "<none>"},
        {"no boundary", "Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\none\r\n", "<none>"},
        {"empty boundary", "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n\r\none\r\n", "<none>"},
        {"first delimiter missing", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--c\r\n\r\none\r\n", "<none>"},
        // RFC 2231 pieces: charset and language ignored, percent escapes read.
        {"boundary*", "Content-Type: multipart/mixed; boundary*=\"ansi-x3.4-1968''b%3D1\"\r\n\r\n--b=1\r\n\r\none\r\n--b=1--",
         "one"},
        {"boundary*0 and *1*",
         "Content-Type: multipart/mixed; boundary*0=\"a b\"; boundary*1*=%2Bc\r\n\r\n--a b+c\r\n\r\none\r\n--a b+c--",
         "one"},
        {"a plain boundary wins", "Content-Type: multipart/mixed; boundary*=''x; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b--",
         "one"},
        {"boundary* with no usable bytes", "Content-Type: multipart/mixed; boundary*=utf-8''%C3%A9\r\n\r\n--\xC3\xA9\r\n\r\none\r\n",
         "<none>"},
        {"boundary* empty", "Content-Type: multipart/mixed; boundary*=us-ascii''\r\n\r\n--\r\n\r\none\r\n", "<none>"},
        {"boundary*1 without piece 0", "Content-Type: multipart/mixed; boundary*1=b\r\n\r\n--b\r\n\r\none\r\n", "<none>"},
        {"first delimiter without line end", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b", "<none>"},
        {"truncated header", "Content-Type: multipart/mixed; boundary=b", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadOnlyMessage view(c.message);
        EXPECT_EQ(Children(view.top()), c.children);
    }
}

TEST(MimeMessage, SubpartsAreMadeOnceAndCached)
{
    ReadOnlyMessage view("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\n");
    QELMIMEPart *first = nullptr, *again = nullptr, *second = nullptr, *secondAgain = nullptr;
    QELMIMEPartPeekSubparts(view.top(), &first);
    QELMIMEPartPeekSubparts(view.top(), &again);
    EXPECT_EQ(first, again);
    QELMIMEPartPeekNextSibling(first, &second);
    QELMIMEPartPeekNextSibling(first, &secondAgain);
    EXPECT_EQ(second, secondAgain);
    QELMIMEPart* none = reinterpret_cast<QELMIMEPart*>(1);
    EXPECT_EQ(QELMIMEPartPeekNextSibling(second, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(QELMIMEPartPeekNextSibling(view.top(), &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST(MimeMessage, TenThousandParts)
{
    std::string message = "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n";
    for (int i = 0; i < 10000; ++i)
        message += "--=_b\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
    message += "--=_b--\r\n";
    ReadOnlyMessage view(message);
    QELMIMEPart* child = nullptr;
    QELMIMEPartPeekSubparts(view.top(), &child);
    int count = 0;
    std::string last;
    while (child) {
        const u8* body = nullptr;
        u32 length = 0;
        ASSERT_EQ(QELMIMEPartPeekBodyData(child, &body, &length), 0);
        last = Text(body, length);
        ++count;
        QELMIMEPartPeekNextSibling(child, &child);
    }
    EXPECT_EQ(count, 10000);
    EXPECT_EQ(last, "part 9999");
}

} // namespace
