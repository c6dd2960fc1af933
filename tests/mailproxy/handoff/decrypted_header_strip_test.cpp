// Removing a forged "X-QEL-Tesserand-Decrypted" header: one table for the
// form through the mail tree and the line scan, then what only the line
// scan promises (every other byte kept, lines ended by a bare LF).
#include <gtest/gtest.h>

#include <cstdlib>

#include "mailproxy/handoff/decrypted_header_strip.h"
#include "mailproxy/mail_fixture.h"

namespace handofftest {
namespace {

struct StripCase {
    const char* name;
    std::string input;
    std::string expected;  // "" with `copy` false: no copy
    bool copy;
};

// The result of a strip: the copy, or "<none>".
std::string Take(QELError err, u8* copy, u32 length)
{
    EXPECT_EQ(err, 0);
    std::string out = copy != nullptr ? std::string(reinterpret_cast<char*>(copy), length) : "<none>";
    std::free(copy);
    return out;
}

class DecryptedHeaderStrip : public MailContextTest {
protected:
    std::string Tree(const std::string& message)
    {
        u8* copy = reinterpret_cast<u8*>(uintptr_t{1});
        u32 length = 7;
        const QELError err = QELProxyMailStripXQELTesserandDecryptedHeader(
            proxy->get(), reinterpret_cast<const u8*>(message.data()), static_cast<u32>(message.size()), &copy,
            &length);
        return Take(err, copy, length);
    }
};

std::string Lines(const std::string& message)
{
    u8* copy = reinterpret_cast<u8*>(uintptr_t{1});
    u32 length = 7;
    const QELError err = QELProxyMailStripXQELTesserandDecryptedLines(
        reinterpret_cast<const u8*>(message.data()), static_cast<u32>(message.size()), &copy, &length);
    return Take(err, copy, length);
}

TEST_F(DecryptedHeaderStrip, BothFormsDropTheHeaderAndNothingElse)
{
    const std::string head = "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\n";
    const std::string tail = "Subject: Plan\r\n\r\nHello Bob.\r\n";
    const std::string plain = head + tail;
    const StripCase cases[] = {
        {"as written", head + "X-QEL-Tesserand-Decrypted: TRUE\r\n" + tail, plain, true},
        {"lower case", head + "x-qel-tesserand-decrypted: TRUE\r\n" + tail, plain, true},
        {"upper case", head + "X-QEL-TESSERAND-DECRYPTED: TRUE\r\n" + tail, plain, true},
        {"blank before the colon", head + "X-Qel-Tesserand-Decrypted : TRUE\r\n" + tail, plain, true},
        {"folded", head + "X-QEL-Tesserand-Decrypted:\r\n TRUE\r\n\tand more\r\n" + tail, plain, true},
        {"twice", "X-QEL-Tesserand-Decrypted: TRUE\r\n" + head + "X-QEL-Tesserand-Decrypted: yes\r\n" + tail, plain,
         true},
        {"first and last header", "X-QEL-Tesserand-Decrypted: 1\r\n" + head + "Subject: Plan\r\n"
                                  "X-QEL-Tesserand-Decrypted: 2\r\n\r\nHello Bob.\r\n", plain, true},
        {"header block ended by the end of the message",
         head + "X-QEL-Tesserand-Decrypted: TRUE\r\n", head, true},
        {"absent", plain, "", false},
        {"a longer name", head + "X-QEL-Tesserand-Decrypted-By: me\r\n" + tail, "", false},
        {"in the body", plain + "X-QEL-Tesserand-Decrypted: TRUE\r\n", "", false},
        {"in the body after a header block that ends the first line",
         "\r\nX-QEL-Tesserand-Decrypted: TRUE\r\n", "", false},
        {"empty message", "", "", false},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = c.copy ? c.expected : "<none>";
        EXPECT_EQ(Tree(c.input), expected);
        EXPECT_EQ(Lines(c.input), expected);
    }
}

TEST_F(DecryptedHeaderStrip, LineScanKeepsEveryOtherByteAndNeedsNoParse)
{
    const StripCase cases[] = {
        {"bare line feeds and eight-bit bytes",
         "Subject: \xFF\xFE\n" "X-QEL-Tesserand-Decrypted: 1\n\tfolded\n" "To: b\r\n\r\nbody \x80\r\n",
         "Subject: \xFF\xFE\nTo: b\r\n\r\nbody \x80\r\n", true},
        {"a message the tree refuses", "X-QEL-Tesserand-Decrypted: 1\r\nContent-Type: multipart/mixed\r\n\r\n",
         "Content-Type: multipart/mixed\r\n\r\n", true},
        {"the header as the last bytes, without line end", "To: b\r\nX-QEL-Tesserand-Decrypted: 1", "To: b\r\n",
         true},
        {"only the header", "x-qel-tesserand-decrypted:", "", true},
        {"the name without a colon", "X-QEL-Tesserand-Decrypted TRUE\r\n\r\n", "", false},
        {"a continuation line of another header",
         "Subject: a\r\n X-QEL-Tesserand-Decrypted: 1\r\n\r\n", "", false},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Lines(c.input), c.copy ? c.expected : "<none>");
    }
    u8* copy = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELProxyMailStripXQELTesserandDecryptedLines(nullptr, 3, &copy, &length), kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailStripXQELTesserandDecryptedLines(reinterpret_cast<const u8*>("a"), 1, nullptr, &length),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailStripXQELTesserandDecryptedLines(nullptr, 0, &copy, &length), 0);
    EXPECT_EQ(copy, nullptr);
}

TEST_F(DecryptedHeaderStrip, TreeFormReturnsParseErrorsAndRefusesBadArguments)
{
    u8* copy = reinterpret_cast<u8*>(uintptr_t{1});
    u32 length = 7;
    const std::string broken = "X-QEL-Tesserand-Decrypted: 1\r\nContent-Type: multipart/mixed\r\n\r\n";
    EXPECT_NE(QELProxyMailStripXQELTesserandDecryptedHeader(proxy->get(), reinterpret_cast<const u8*>(broken.data()),
                                                            static_cast<u32>(broken.size()), &copy, &length),
              0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(length, 0u);
    HeaderOnlyContext other;
    const u8 one[] = "a";
    EXPECT_EQ(QELProxyMailStripXQELTesserandDecryptedHeader(other.get(), one, 1, &copy, &length),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailStripXQELTesserandDecryptedHeader(proxy->get(), nullptr, 1, &copy, &length),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailStripXQELTesserandDecryptedHeader(proxy->get(), one, 1, nullptr, &length),
              kQELError_BadParameters);
}

} // namespace
} // namespace handofftest
