// Unpacking winmail.dat parts into attachment parts and putting them in its
// place: the parts made, their names, and a tree left as it was when the
// data is corrupt or memory runs out.
#include "mail/tnef/tnef_extract.h"
#include "mail/tnef/tnef_writer.h"
#include "mail/edit_fixture.h"
#include "support/failing_allocator.h"

#include "QELerrors.h"
#include "mail/codec/base64.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qeltest;

const std::string kPDF("%PDF-1.4 not really\r\n\x00\x01\xff", 24);
const std::string kSheet = "a,b,c\n1,2,3\n";
const std::string kRTF = "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0 Arial;}}\\par the body}";

std::string Base64(const std::string& bytes)
{
    char* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailBase64Encode(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), 1, &text,
                                  &length),
              0);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// Two named attachments and an RTF body.
std::string Winmail()
{
    const MAPIBlock message = MAPIBlock().Counted(kTagRTFCompressed, {CompressRTF(kRTF)});
    const MAPIBlock props = MAPIBlock().String(kTagLongFileName, "Quarterly figures.csv");
    return TNEFWriter()
        .MessageHead()
        .MessageProperties(message)
        .Attachment("scan.pdf", &kPDF)
        .Attachment("QUARTE~1.CSV", &kSheet, &props)
        .Stream();
}

std::string WinmailPart(const std::string& tnef)
{
    return "Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
           "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64(tnef) + "\r\n";
}

std::string Message(const std::string& tnef)
{
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
           "--XX\r\nContent-Type: text/plain\r\n\r\nthe text\r\n"
           "--XX\r\n" +
           WinmailPart(tnef) +
           "--XX\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\nPDF\r\n"
           "--XX--\r\n";
}

std::string DecodedBody(QELMailPart* part)
{
    const u8* data = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailPeekPartData(part, 1, &data, &length), 0);
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

std::string FileName(QELMailPart* part)
{
    return part && part->fileName ? *part->fileName : "(none)";
}

std::vector<std::string> ChildNames(QELMailPart* multipart)
{
    std::vector<std::string> names;
    for (u32 i = 0; i < QELMailGetPartMultipartCount(multipart); ++i)
        names.push_back(FileName(QELMailPeekPartMultipartSubPart(multipart, i)));
    return names;
}

class TNEFExtractTest : public MailTreeTest {
protected:
    QELMailPart* Child(QELMailMessage* message, u32 index)
    {
        return QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(message), index);
    }

    // Extracts and places the part; the multipart is checked on the way.
    QELError ExtractAndPlace(QELMailPart** part, u8* changed, QELMailPart** made = nullptr)
    {
        QELMailPart* multipart = nullptr;
        if (QELError error = QELMailExtractTNEFPart(context_, *part, &multipart))
            return error;
        EXPECT_NE(multipart, nullptr);
        if (made)
            *made = multipart;
        return QELMailPlaceTNEFExtraction(part, multipart, changed);
    }
};

TEST_F(TNEFExtractTest, AttachmentPartsTakeTheWinmailPlace)
{
    MailMessagePtr message = Build(Message(Winmail()));
    QELMailPart* part = Child(message.get(), 1);
    QELMailPart* multipart = nullptr;
    ASSERT_EQ(QELMailExtractTNEFPart(context_, part, &multipart), 0);
    ASSERT_NE(multipart, nullptr);
    EXPECT_EQ(QELMailPeekPartMessage(multipart), message.get());
    EXPECT_EQ(QELMailPeekPartParent(multipart), nullptr);
    EXPECT_EQ(ChildNames(multipart), (std::vector<std::string>{"QELexch.rtf", "scan.pdf", "Quarterly figures.csv"}));
    const std::string bodies[] = {kRTF, kPDF, kSheet};
    for (u32 i = 0; i < 3; ++i) {
        QELMailPart* child = QELMailPeekPartMultipartSubPart(multipart, i);
        EXPECT_EQ(std::string(QELMailPeekPartType(child)) + "/" + QELMailPeekPartSubtype(child),
                  "application/octet-stream");
        EXPECT_EQ(std::string(QELMailPeekPartTransferEncoding(child)), "binary");
        EXPECT_TRUE(QELMailGetPartIsAttachmentFlag(child));
        EXPECT_EQ(DecodedBody(child), bodies[i]) << i;
    }

    u8 changed = 0;
    QELMailPart* first = QELMailPeekPartMultipartSubPart(multipart, 0);
    ASSERT_EQ(QELMailPlaceTNEFExtraction(&part, multipart, &changed), 0);
    EXPECT_EQ(changed, 1);
    // Spliced into the mixed parent: the part pointer names the first part.
    EXPECT_EQ(part, first);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    EXPECT_EQ(ChildNames(top),
              (std::vector<std::string>{"(none)", "QELexch.rtf", "scan.pdf", "Quarterly figures.csv", "report.pdf"}));
    ExpectConsistent(message.get());

    // Written and read again: the same parts, the data byte for byte.
    const std::string written = Written(message.get());
    EXPECT_EQ(written.find("winmail.dat"), std::string::npos);
    EXPECT_NE(written.find("Content-Transfer-Encoding: binary\r\n"), std::string::npos);
    MailMessagePtr again = Build(written);
    EXPECT_EQ(ChildNames(QELMailPeekMessageTopPart(again.get())), ChildNames(top));
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(DecodedBody(Child(again.get(), i + 1)), bodies[i]) << i;
}

TEST_F(TNEFExtractTest, PlacesByWhereWinmailSits)
{
    const std::string one = TNEFWriter().Attachment("only.txt", &kSheet).Stream();
    const std::string single = "From: a@example.com\r\nMIME-Version: 1.0\r\n";
    struct Case {
        const char* what;
        std::string message;
        bool top;  // winmail.dat is the top part
        std::string shape;
    } cases[] = {
        {"one item in a mixed parent", Message(one), false,
         "0 multipart/mixed\n1 text/plain\n1 application/octet-stream\n1 application/pdf\n"},
        {"the top part, two items", single + WinmailPart(Winmail()), true,
         "0 multipart/mixed\n1 application/octet-stream\n1 application/octet-stream\n1 application/octet-stream\n"},
        {"the top part, one item", single + WinmailPart(one), true, "0 application/octet-stream\n"},
    };
    for (const Case& c : cases) {
        MailMessagePtr message = Build(c.message);
        QELMailPart* part = c.top ? QELMailPeekMessageTopPart(message.get()) : Child(message.get(), 1);
        u8 changed = 0;
        ASSERT_EQ(ExtractAndPlace(&part, &changed), 0) << c.what;
        EXPECT_EQ(changed, 1) << c.what;
        EXPECT_EQ(TreeShape(message.get()), c.shape) << c.what;
        EXPECT_EQ(ViewShape(context_, Written(message.get())), c.shape) << c.what;
        if (c.top)
            EXPECT_EQ(part, QELMailPeekMessageTopPart(message.get())) << c.what;
        else
            EXPECT_EQ(FileName(part), "only.txt") << c.what;
        ExpectConsistent(message.get());
    }
}

TEST_F(TNEFExtractTest, WithoutUsableAttachmentsWinmailIsDoomed)
{
    const std::string data = "data";
    // An attachment without name, one without data, and no body.
    const std::string tnef = TNEFWriter().MessageHead().Attachment(nullptr, &data).Attachment("x", nullptr).Stream();
    MailMessagePtr message = Build(Message(tnef));
    QELMailPart* part = Child(message.get(), 1);
    QELMailPart* multipart = nullptr;
    u8 changed = 0;
    ASSERT_EQ(ExtractAndPlace(&part, &changed, &multipart), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(QELMailIsPartDoomed(part));
    ASSERT_EQ(QELMailDeleteDoomedParts(QELMailPeekMessageTopPart(message.get())), 0);
    EXPECT_EQ(ChildNames(QELMailPeekMessageTopPart(message.get())), (std::vector<std::string>{"(none)", "report.pdf"}));
}

TEST_F(TNEFExtractTest, DataThatIsNotTNEFOrIsCorruptChangesNothing)
{
    const std::string good = Winmail();
    struct Case {
        const char* what;
        std::string tnef;
        QELError expected;
    } cases[] = {
        {"shorter than 6 bytes", good.substr(0, 5), 0},
        {"no signature", "PK\x03\x04 a zip file, perhaps", 0},
        {"stray bytes", good + "\x01\x02\x03", kQELError_CorruptData},
        {"truncated attribute", good.substr(0, good.size() - 7), kQELError_CorruptData},
        {"truncated property block",
         TNEFWriter().Attachment("a.txt", &kSheet).Attribute(2, 0x00069005, U32(2) + U32(kTagLongFileName)).Stream(),
         kQELError_CorruptData},
    };
    for (const Case& c : cases) {
        const std::string text = Message(c.tnef);
        MailMessagePtr message = Build(text);
        QELMailPart* multipart = nullptr;
        EXPECT_EQ(QELMailExtractTNEFPart(context_, Child(message.get(), 1), &multipart), c.expected) << c.what;
        EXPECT_EQ(multipart, nullptr) << c.what;
        EXPECT_EQ(Written(message.get()), text) << c.what;
    }
}

TEST_F(TNEFExtractTest, NamesBecomeSafeUTF8Parameters)
{
    struct Case {
        const char* what;
        std::string stored;
        std::string expected;
    } cases[] = {
        // "テスト.txt" in Shift_JIS.
        {"Shift_JIS", "\x83\x65\x83\x58\x83\x67.txt", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt"},
        {"UTF-8 stays", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {"quote", "say \"hi\".txt", "say \"hi\".txt"},
        // Written as an encoded word; the tree reads control bytes back as spaces.
        {"CR LF", "a\r\nX-Injected: yes.txt", "a  X-Injected: yes.txt"},
    };
    for (const Case& c : cases) {
        const MAPIBlock props = MAPIBlock().String(kTagLongFileName, c.stored);
        MailMessagePtr message = Build(Message(TNEFWriter().Attachment("title", &kSheet, &props).Stream()));
        QELMailPart* part = Child(message.get(), 1);
        u8 changed = 0;
        ASSERT_EQ(ExtractAndPlace(&part, &changed), 0) << c.what;
        const std::string written = Written(message.get());
        EXPECT_EQ(written.find("\nX-Injected"), std::string::npos) << c.what;
        // Read again, the name is the one stored, in UTF-8.
        MailMessagePtr again = Build(written);
        EXPECT_EQ(FileName(Child(again.get(), 1)), c.expected) << c.what;
        EXPECT_EQ(ChildNames(QELMailPeekMessageTopPart(again.get())).size(), 3u) << c.what;
    }
}

TEST_F(TNEFExtractTest, PlacingWithoutMemoryLeavesTheMessageAsItWas)
{
    const std::string text = Message(Winmail());
    bool failedOnce = false;
    for (long after = 1; after < 2000; ++after) {
        MailMessagePtr message = Build(text);
        QELMailPart* part = Child(message.get(), 1);
        QELMailPart* multipart = nullptr;
        ASSERT_EQ(QELMailExtractTNEFPart(context_, part, &multipart), 0);
        u8 changed = 0;
        QELError error = 0;
        {
            ScopedAllocationFailure failing(after);
            error = QELMailPlaceTNEFExtraction(&part, multipart, &changed);
        }
        if (!AllocationFailed()) {
            ASSERT_EQ(error, 0);
            EXPECT_TRUE(failedOnce);
            EXPECT_EQ(ChildNames(QELMailPeekMessageTopPart(message.get())).size(), 5u);
            return;
        }
        if (error == 0)
            continue;
        failedOnce = true;
        EXPECT_EQ(error, kQELError_OutOfMemory) << after;
        EXPECT_EQ(changed, 0) << after;
        ExpectConsistent(message.get());
        EXPECT_EQ(Written(message.get()), text) << after;
    }
    ADD_FAILURE() << "never succeeded";
}

// Building the parts fails at every allocation in turn: -11999 and nothing
// handed out (LeakSanitizer sees any token, string or part left behind),
// until enough memory lets it succeed.
TEST_F(TNEFExtractTest, BuildingWithoutMemoryLeavesNothingBehind)
{
    const std::string text = Message(Winmail());
    MailMessagePtr message = Build(text);
    QELMailPart* part = Child(message.get(), 1);
    bool failedOnce = false;
    for (long after = 1; after < 5000; ++after) {
        QELMailPart* multipart = reinterpret_cast<QELMailPart*>(uintptr_t{1});
        QELError error = 0;
        {
            ScopedAllocationFailure failing(after);
            error = QELMailExtractTNEFPart(context_, part, &multipart);
        }
        if (!AllocationFailed()) {
            ASSERT_EQ(error, 0);
            EXPECT_TRUE(failedOnce);
            ASSERT_NE(multipart, nullptr);
            EXPECT_EQ(ChildNames(multipart).size(), 3u);
            QELMailDeletePart(multipart);
            return;
        }
        if (error == 0) {
            QELMailDeletePart(multipart);
            continue;
        }
        failedOnce = true;
        EXPECT_EQ(error, kQELError_OutOfMemory) << after;
        EXPECT_EQ(multipart, nullptr) << after;
    }
    ADD_FAILURE() << "never succeeded";
}

} // namespace
