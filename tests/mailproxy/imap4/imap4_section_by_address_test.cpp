// The classic proxy's section call gives what the shared builder gives, its
// field names read from a vector however it is cut into segments.
#include "mailproxy/imap4/imap4_section_by_address.h"
#include "mailproxy/imapwire/imap_wire_fixture.h"

#include "core/buffers/iovec.h"

#include <gtest/gtest.h>

namespace {

const std::string kMessage = imapwire::Crlf(
    "Subject: s\n"
    "From: a@x.org\n"
    "To: b@y.org\n"
    "Content-Type: multipart/mixed; boundary=b\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "one\n"
    "--b--\n");

std::string Classic(const QELIOVec* names, const char* address, u8 type, u32 origin = 0, u32 size = 0)
{
    ReadOnlyMessage view(kMessage);
    QELIOVec out{};
    EXPECT_EQ(QELProxyIMAPGetPartSectionByAddress(view.context(), &out, address, type, names, origin, size,
                                                  view.top(), 42),
              0);
    return imapwire::Drain(out);
}

TEST(ImapClassicSection, NamesInAnySegmentation)
{
    const char text[] = "Subject From";
    QELIOVec whole{};
    ASSERT_EQ(QELIOVecAppendDataCopy(&whole, text, 12, 0), 0);
    QELIOVec pieces{};
    ASSERT_EQ(QELIOVecAppendDataCopy(&pieces, "Subj", 4, 1), 0);
    ASSERT_EQ(QELIOVecAppendDataCopy(&pieces, "ect ", 4, 1), 0);
    ASSERT_EQ(QELIOVecAppendDataCopy(&pieces, "From", 4, 1), 0);
    const std::string expected = imapwire::Literal("Subject: s\r\nFrom: a@x.org\r\n\r\n");
    EXPECT_EQ(Classic(&whole, nullptr, kQELIMAPWireSectionFields), expected);
    EXPECT_EQ(Classic(&pieces, nullptr, kQELIMAPWireSectionFields), expected);
    EXPECT_EQ(Classic(&whole, nullptr, kQELIMAPWireSectionFieldsNot),
              imapwire::Literal("To: b@y.org\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"));
    QELFreeIOVecData(&whole);
    QELFreeIOVecData(&pieces);
}

TEST(ImapClassicSection, SameAsTheSharedBuilder)
{
    for (const char* address : {"1", "2", "1.1"}) {
        EXPECT_EQ(Classic(nullptr, address, kQELIMAPWireSectionNone),
                  imapwire::Section(kMessage, {.address = address}).text)
            << address;
        EXPECT_EQ(Classic(nullptr, address, kQELIMAPWireSectionMIME, 3, 10),
                  imapwire::Section(kMessage, {.address = address, .type = kQELIMAPWireSectionMIME, .origin = 3,
                                               .size = 10})
                      .text)
            << address;
    }
    EXPECT_EQ(Classic(nullptr, "1", kQELIMAPWireSectionNone), imapwire::Literal("one"));
}

} // namespace
