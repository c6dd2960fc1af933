// Header fields of the MIME views: records, lookup, values, the 8-bit
// presentation, and the content fields with their parameters and defaults.
#include "mail/mime_fixture.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> FieldNames(QELMIMEHeaderField* field)
{
    std::vector<std::string> names;
    for (; field; QELMIMEHeaderFieldPeekNextHeaderField(field, &field)) {
        const char* name = nullptr;
        QELMIMEHeaderFieldPeekName(field, &name);
        names.emplace_back(name);
    }
    return names;
}

TEST(MimeHeaderField, WalkForwardAndBackward)
{
    ReadOnlyMessage view("From: a@b\r\nSubject: hi\r\n there\r\nTo: c@d\r\n\r\nbody");
    QELMIMEHeaderField* first = nullptr;
    ASSERT_EQ(QELMIMEPartPeekHeaderFields(view.top(), &first), 0);
    EXPECT_EQ(FieldNames(first), (std::vector<std::string>{"From", "Subject", "To"}));

    // Backward from a field found by name, before its neighbours were made.
    ReadOnlyMessage fresh("From: a@b\r\nSubject: hi\r\n there\r\nTo: c@d\r\n\r\nbody");
    QELMIMEHeaderField* to = nullptr;
    ASSERT_EQ(QELMIMEPartPeekHeaderField(fresh.top(), "to", &to), 0);
    QELMIMEHeaderField* subject = nullptr;
    ASSERT_EQ(QELMIMEHeaderFieldPeekPreviousHeaderField(to, &subject), 0);
    const u8* raw = nullptr;
    u32 length = 0;
    QELMIMEHeaderFieldPeekData(subject, &raw, &length);
    EXPECT_EQ(Text(raw, length), "Subject: hi\r\n there\r\n");
    QELMIMEHeaderField* from = nullptr;
    ASSERT_EQ(QELMIMEHeaderFieldPeekPreviousHeaderField(subject, &from), 0);
    QELMIMEHeaderField* none = reinterpret_cast<QELMIMEHeaderField*>(1);
    EXPECT_EQ(QELMIMEHeaderFieldPeekPreviousHeaderField(from, &none), 0);
    EXPECT_EQ(none, nullptr);
    // The list is whole and ordered; nothing was made twice.
    QELMIMEHeaderField* head = nullptr;
    QELMIMEPartPeekHeaderFields(fresh.top(), &head);
    EXPECT_EQ(head, from);
    EXPECT_EQ(FieldNames(head), (std::vector<std::string>{"From", "Subject", "To"}));
    QELMIMEHeaderField* next = nullptr;
    QELMIMEHeaderFieldPeekNextHeaderField(subject, &next);
    EXPECT_EQ(next, to);
}

TEST(MimeHeaderField, EmptyHeaderAndEndOfHeader)
{
    ReadOnlyMessage view("\r\nbody");
    QELMIMEHeaderField* field = reinterpret_cast<QELMIMEHeaderField*>(1);
    EXPECT_EQ(QELMIMEPartPeekHeaderFields(view.top(), &field), kQELError_MatchNotFound);
    EXPECT_EQ(field, nullptr);
    EXPECT_EQ(QELMIMEPartPeekHeaderField(view.top(), "From", &field), kQELError_MatchNotFound);

    ReadOnlyMessage truncated("From: a@b");
    EXPECT_EQ(QELMIMEPartPeekHeaderFields(truncated.top(), &field), kQELError_MIMEStructure);
    EXPECT_EQ(QELMIMEPartPeekHeaderField(truncated.top(), "From", &field), kQELError_MIMEStructure);
}

TEST(MimeHeaderField, LookupByName)
{
    ReadOnlyMessage view(
        "X-Note: Content-Type: fake\r\nContent-Type-Extra: no\r\ncontent-type: text/html\r\n"
        "Content-Type: text/plain\r\n\r\n");
    QELMIMEHeaderField* field = nullptr;
    ASSERT_EQ(QELMIMEPartPeekHeaderField(view.top(), "CONTENT-TYPE", &field), 0);
    const u8* value = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMIMEHeaderFieldPeekValueData(field, &value, &length), 0);
    EXPECT_EQ(Text(value, length), " text/html");
    EXPECT_EQ(QELMIMEPartPeekHeaderField(view.top(), "Missing", &field), kQELError_MatchNotFound);
    EXPECT_EQ(QELMIMEPartPeekHeaderField(view.top(), "", &field), kQELError_MatchNotFound);
    EXPECT_EQ(QELMIMEPartPeekHeaderField(view.top(), nullptr, &field), kQELError_BadParameters);
}

TEST(MimeHeaderField, ValuesRawAndUnfolded)
{
    ReadOnlyMessage view(
        "Subject:  Hello \r\n\t  folded   world \r\nNoColon here\r\nEmpty:\r\n\r\n");
    const u8* raw = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMIMEPartPeekHeaderFieldValueData(view.top(), "Subject", &raw, &length), 0);
    EXPECT_EQ(Text(raw, length), "  Hello \r\n\t  folded   world ");
    const char* value = nullptr;
    ASSERT_EQ(QELMIMEPartPeekHeaderFieldValue(view.top(), "Subject", &value), 0);
    EXPECT_STREQ(value, "Hello folded world ");
    ASSERT_EQ(QELMIMEPartPeekHeaderFieldValue(view.top(), "Empty", &value), 0);
    EXPECT_STREQ(value, "");

    // A line without a colon is a field with a name but no value.
    QELMIMEHeaderField* field = nullptr;
    ASSERT_EQ(QELMIMEPartPeekHeaderField(view.top(), "NoColon", &field), 0);
    const char* name = nullptr;
    EXPECT_EQ(QELMIMEHeaderFieldPeekName(field, &name), 0);
    EXPECT_STREQ(name, "NoColon");
    EXPECT_EQ(QELMIMEHeaderFieldPeekValueData(field, &raw, &length), kQELError_MalformedField);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(QELMIMEHeaderFieldPeekValue(field, &value), kQELError_MalformedField);
}

TEST(MimeHeaderField, EightBitBytesArePresentedAsQuestionMarks)
{
    const std::string message = "Subject: caf\xe9\r\nX: ok\r\n\r\nbody \xe9";
    ReadOnlyMessage view(message);  // read-only: a write would fault
    const char* value = nullptr;
    ASSERT_EQ(QELMIMEPartPeekHeaderFieldValue(view.top(), "Subject", &value), 0);
    EXPECT_STREQ(value, "caf?");
    QELMIMEHeaderField* field = nullptr;
    QELMIMEPartPeekHeaderField(view.top(), "Subject", &field);
    const u8* raw = nullptr;
    u32 length = 0;
    QELMIMEHeaderFieldPeekData(field, &raw, &length);
    EXPECT_EQ(Text(raw, length), "Subject: caf?\r\n");
    // The caller's bytes, the header block and the body stay as they were.
    EXPECT_EQ(Text(view.bytes(), static_cast<u32>(view.length())), message);
    const u8 *header = nullptr, *body = nullptr;
    u32 headerLength = 0, bodyLength = 0;
    QELMIMEPartPeekHeaderAndBodyData(view.top(), &header, &headerLength, &body, &bodyLength);
    EXPECT_EQ(Text(header, headerLength), "Subject: caf\xe9\r\nX: ok\r\n");
    EXPECT_EQ(Text(body, bodyLength), "body \xe9");
    // A field without 8-bit bytes points into the caller's bytes.
    QELMIMEPartPeekHeaderField(view.top(), "X", &field);
    QELMIMEHeaderFieldPeekData(field, &raw, &length);
    EXPECT_EQ(raw, view.bytes() + 15);
}

TEST(MimeHeaderField, ContentType)
{
    struct Case {
        const char* value;
        QELError error;
        const char* expected;  // type/subtype then name=value per parameter
    };
    const Case cases[] = {
        {"text/plain; charset=us-ascii", 0, "text/plain charset=us-ascii"},
        {"text/plain charset=us-ascii", 0, "text/plain charset=us-ascii"},
        {" (c) Text / Plain (c) ; Charset = \"a \\\"q\\\"\" ; format=flowed", 0,
         "Text/Plain Charset=a \"q\" format=flowed"},
        {"text/plain; a=\"\"; b=", 0, "text/plain a= b="},
        {"text/plain; a=1;", 0, "text/plain a=1"},
        {"text/plain; a=\"open; b=2", 0, "text/plain a="},
        {"text/plain; a=1 junk", 0, "text/plain a=1"},
        {"application/vnd.x+y/z; name=a/b", 0, "application/vnd.x+y/z name=a/b"},
        {"text", kQELError_MalformedField, ""},
        {"text/", kQELError_MalformedField, ""},
        {"text/ ", kQELError_NamedGroupMissing, ""},
        {"/plain", kQELError_NamedGroupMissing, ""},
        {"text/plain; =x", kQELError_NamedGroupMissing, ""},
        {"text/plain; a b", kQELError_MalformedField, ""},
        {"text/plain;;a=b", kQELError_NamedGroupMissing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ReadOnlyMessage view(std::string("Content-Type: ") + c.value + "\r\n\r\n");
        const char *type = nullptr, *subtype = nullptr;
        QELMIMEHeaderField* field = nullptr;
        ASSERT_EQ(QELMIMEPartPeekContentTypeField(view.top(), &field, &type, &subtype), c.error);
        if (c.error) {
            EXPECT_EQ(type, nullptr);
            // Failures are not cached: asked again, the same answer.
            EXPECT_EQ(QELMIMEPartPeekContentTypeField(view.top(), nullptr, nullptr, nullptr), c.error);
            continue;
        }
        std::string described = std::string(type) + "/" + subtype;
        QELMIMEHeaderFieldParameter* parameter = nullptr;
        ASSERT_EQ(QELMIMEPartPeekContentTypeParameters(view.top(), &parameter), 0);
        for (; parameter; QELMIMEHeaderFieldParameterPeekNextHeaderFieldParameter(parameter, &parameter)) {
            const char *name = nullptr, *value = nullptr;
            QELMIMEHeaderFieldParameterPeekNameAndValue(parameter, &name, &value);
            described += std::string(" ") + name + "=" + value;
        }
        EXPECT_EQ(described, c.expected);
    }
}

TEST(MimeHeaderField, ParameterRangesAndLookup)
{
    ReadOnlyMessage view("Content-Type: text/plain ; Charset = \"utf-8\" (c); x=y\r\n\r\n");
    QELMIMEHeaderFieldParameter* parameter = nullptr;
    const char* value = nullptr;
    ASSERT_EQ(QELMIMEPartPeekContentTypeParameterValue(view.top(), "CHARSET", &parameter, &value), 0);
    EXPECT_STREQ(value, "utf-8");
    const u8* data = nullptr;
    u32 length = 0;
    QELMIMEHeaderFieldParameterPeekData(parameter, &data, &length);
    EXPECT_EQ(Text(data, length), "; Charset = \"utf-8\" (c)");
    QELMIMEHeaderFieldParameterPeekNameData(parameter, &data, &length);
    EXPECT_EQ(Text(data, length), "Charset");
    QELMIMEHeaderFieldParameterPeekValueData(parameter, &data, &length);
    EXPECT_EQ(Text(data, length), "\"utf-8\" (c)");
    EXPECT_EQ(QELMIMEPartPeekContentTypeParameterValue(view.top(), "missing", &parameter, &value),
              kQELError_ParameterAbsent);
    EXPECT_EQ(parameter, nullptr);
    QELMIMEHeaderFieldParameter* first = nullptr;
    QELMIMEPartPeekContentTypeParameters(view.top(), &first);
    EXPECT_STREQ(QELMIMEPeekHeaderFieldParameterValue(first, "X"), "y");
    EXPECT_EQ(QELMIMEPeekHeaderFieldParameterValue(first, "z"), nullptr);

    char* decoded = nullptr;
    ASSERT_EQ(QELMIMEPartDecodeContentTypeParameterValue(view.top(), "charset", &decoded), 0);
    EXPECT_STREQ(decoded, "utf-8");
    std::free(decoded);
    EXPECT_EQ(QELMIMEPartDecodeContentTypeParameterValue(view.top(), "nope", &decoded), kQELError_ParameterAbsent);
    EXPECT_EQ(QELMIMEPartDecodeContentTypeParameterValue(view.top(), "charset", nullptr), 0);
}

TEST(MimeHeaderField, ContentDispositionAndFileName)
{
    ReadOnlyMessage view(
        "Content-Type: application/pdf; name=\"fallback.pdf\"\r\n"
        "Content-Disposition: attachment; filename=a.txt; size=3\r\n\r\n");
    const char* disposition = nullptr;
    ASSERT_EQ(QELMIMEPartPeekContentDispositionField(view.top(), nullptr, &disposition), 0);
    EXPECT_STREQ(disposition, "attachment");
    // Listed newest first.
    QELMIMEHeaderFieldParameter* parameter = nullptr;
    QELMIMEPartPeekContentDispositionParameters(view.top(), &parameter);
    const char* name = nullptr;
    QELMIMEHeaderFieldParameterPeekName(parameter, &name);
    EXPECT_STREQ(name, "size");
    char* filename = nullptr;
    ASSERT_EQ(QELMIMEPartGetDispositionAndFilename(view.top(), &disposition, &filename), 0);
    EXPECT_STREQ(disposition, "attachment");
    EXPECT_STREQ(filename, "a.txt");
    std::free(filename);

    ReadOnlyMessage bare("Content-Type: application/pdf; name=\"fallback.pdf\"\r\n\r\n");
    ASSERT_EQ(QELMIMEPartGetDispositionAndFilename(bare.top(), &disposition, &filename), 0);
    EXPECT_STREQ(disposition, "inline");
    EXPECT_STREQ(filename, "fallback.pdf");
    std::free(filename);

    ReadOnlyMessage malformed("Content-Type: a/b; name=n\r\nContent-Disposition: ;x=1\r\n\r\n");
    EXPECT_EQ(QELMIMEPartGetDispositionAndFilename(malformed.top(), &disposition, &filename),
              kQELError_NamedGroupMissing);
    EXPECT_EQ(disposition, nullptr);
    EXPECT_STREQ(filename, "n");
    std::free(filename);
}

TEST(MimeHeaderField, TypeAndEncodingDefaults)
{
    struct Case {
        const char* name;
        std::string_view message;
        const char* expected;  // type/subtype encoding of the first child, or of the top part
    };
    const Case cases[] = {
        {"no fields", "\r\nbody", "text/plain 7bit"},
        {"unknown encoding wins over the type", "Content-Type: text/html\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n",
         "application/octet-stream x-uuencode"},
        {"encoding kept as written", "Content-Transfer-Encoding: (c) BASE64 junk\r\nContent-Type: image/png\r\n\r\n",
         "image/png BASE64"},
        {"digest child", "Content-Type: multipart/digest; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n", "message/rfc822 7bit"},
        {"digest child with a type",
         "Content-Type: multipart/digest; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n",
         "text/plain 7bit"},
        {"mixed child", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n", "text/plain 7bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadOnlyMessage view(c.message);
        QELMIMEPart* part = nullptr;
        QELMIMEPartPeekSubparts(view.top(), &part);
        if (part == nullptr)
            part = view.top();
        const char *type = nullptr, *subtype = nullptr, *encoding = nullptr;
        ASSERT_EQ(QELMIMEPartPeekTypeAndEncoding(part, &type, &subtype, &encoding), 0);
        EXPECT_EQ(std::string(type) + "/" + subtype + " " + encoding, c.expected);
    }
    ReadOnlyMessage bad("Content-Type: text\r\n\r\n");
    const char* type = reinterpret_cast<const char*>(1);
    EXPECT_EQ(QELMIMEPartPeekTypeAndEncoding(bad.top(), &type, nullptr, nullptr), kQELError_MalformedField);
    EXPECT_EQ(type, nullptr);
    ReadOnlyMessage emptyEncoding("Content-Transfer-Encoding: ;\r\n\r\n");
    EXPECT_EQ(QELMIMEPartPeekContentTransferEncoding(emptyEncoding.top(), &type), kQELError_NamedGroupMissing);
}

TEST(MimeHeaderField, LongHeaderOfManyFields)
{
    std::string message;
    for (int i = 0; i < 50000; ++i)
        message += "X-" + std::to_string(i) + ": v\r\n";
    message += "Content-Type: text/plain\r\n\r\n";
    ReadOnlyMessage view(message);
    QELMIMEHeaderField* field = nullptr;
    ASSERT_EQ(QELMIMEPartPeekHeaderFields(view.top(), &field), 0);
    size_t count = 0;
    for (; field; QELMIMEHeaderFieldPeekNextHeaderField(field, &field))
        ++count;
    EXPECT_EQ(count, 50001u);
    const char* type = nullptr;
    EXPECT_EQ(QELMIMEPartPeekContentTypeField(view.top(), nullptr, &type, nullptr), 0);
    EXPECT_STREQ(type, "text");
}

} // namespace
