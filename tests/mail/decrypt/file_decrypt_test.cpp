// Files in a message decrypted and verified: encrypted or signed
// attachments, detached signature files beside the file they sign, plain
// attachments that must not count as a change, damaged input, and the
// partitioned format's own outputs read back through the pipeline.
#include "mail/decrypt/decrypt_fixture.h"
#include "mail/encrypt/encrypt_fixture.h"
#include "mail/encrypt/partitioned_shapes.h"

#include "QELerrors.h"
#include "mail/annotate/part_annotation.h"
#include "mail/codec/base64.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_headers.h"
#include "mail/walk/part_predicates.h"

#include <cstdlib>
#include <vector>

namespace qeltest {
namespace {

using encrypttest::DecodedBody;
using encrypttest::FileName;
using encrypttest::TypeOf;

const std::string kLetter = "Dear Bob,\r\nthe numbers are in.\r\n";
const std::string kPDF = [] {
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 600; ++i)
        pdf += static_cast<char>((i * 7) & 0xFF);
    return pdf + "\n%%EOF\n";
}();

std::string sBase64(const std::string& data)
{
    char* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailBase64Encode(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(data.size()), 1, &text,
                                  &length),
              0);
    std::string out(text != nullptr ? text : "", length);
    std::free(text);
    return out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0 ? out : out + "\r\n";
}

// A file part; `headers` come before the content headers.
std::string sFile(const std::string& type, const std::string& name, const std::string& bytes,
                  const std::string& headers = "")
{
    return headers + "Content-Type: " + type + "; name=\"" + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + sBase64(bytes);
}

std::string sBodyPart(const std::string& text)
{
    return "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + text + "\r\n";
}

std::string sMultipart(const std::string& subtype, const std::vector<std::string>& parts)
{
    std::string out = "Content-Type: multipart/" + subtype + "; boundary=\"b-" + subtype + "\"\r\n\r\n";
    for (const std::string& part : parts)
        out += "--b-" + subtype + "\r\n" + part + (part.ends_with("\r\n") ? "" : "\r\n");
    return out + "--b-" + subtype + "--\r\n";
}

std::string sMessage(const std::string& top)
{
    return "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n" + top;
}

std::string sMixed(const std::vector<std::string>& parts) { return sMessage(sMultipart("mixed", parts)); }

void sLeaves(QELMailPart* part, std::vector<QELMailPart*>& out)
{
    if (QELMailIsPartMultipart(part)) {
        for (u32 i = 0; i < QELMailGetPartMultipartCount(part); ++i)
            sLeaves(QELMailPeekPartMultipartSubPart(part, i), out);
    } else {
        out.push_back(part);
    }
}

std::vector<QELMailPart*> sLeavesOf(QELMailMessage* message)
{
    std::vector<QELMailPart*> out;
    if (QELMailPart* top = QELMailPeekMessageTopPart(message))
        sLeaves(top, out);
    return out;
}

std::vector<std::string> sNames(QELMailMessage* message)
{
    std::vector<std::string> names;
    for (QELMailPart* leaf : sLeavesOf(message))
        names.push_back(FileName(leaf));
    return names;
}

const QELMailAnnotation* sResult(QELMailPart* part) { return QELMailPeekPartAnnotation(part, 1); }

class FileDecrypt : public DecryptTest {
protected:
    // Binary OpenPGP to alice; `literalName` is the name inside ("" none).
    std::string BinaryEncrypted(const std::string& bytes, const std::string& literalName = "")
    {
        QELKeyDB* db = nullptr;
        EXPECT_EQ(QELNewKeyDB(context_, &db), 0);
        QELKeyDBObj* copy = nullptr;
        QELKeySet* set = nullptr;
        EXPECT_EQ(QELCopyKeyDBObj(FirstKeyOf(alice_), db, &copy), 0);
        EXPECT_EQ(QELNewOneKeySet(copy, &set), 0);
        std::string out = literalName.empty()
                              ? EncodeWith(context_, bytes, QELOEncryptToKeySet(set))
                              : EncodeWith(context_, bytes, QELOEncryptToKeySet(set),
                                           QELOFileNameString(literalName.c_str()));
        QELFreeKeySet(set);
        QELFreeKeyDB(db);
        return out;
    }
    std::string Signature(const std::string& bytes, bool armored)
    {
        if (!armored)
            return DetachedSignature(context_, FirstKeyOf(alice_), bytes);
        return EncodeWith(context_, bytes, QELODetachedSig(QELOLastOption),
                          QELOSignWithKey(FirstKeyOf(alice_), QELOLastOption), QELOArmorOutput(1));
    }
};

// letter.txt.sig verifies letter.txt wherever it lies; the file keeps its
// name, type and place and the signature part goes.
TEST_F(FileDecrypt, SignatureFileVerifiesTheFileItNames)
{
    const std::string letter =
        sFile("text/plain; charset=us-ascii", "letter.txt", kLetter, "X-Note: kept\r\n");
    const std::string changedLetter = sFile("text/plain; charset=us-ascii", "letter.txt", kLetter + "!");
    const std::string binarySig = sFile("application/octet-stream", "letter.txt.sig", Signature(kLetter, false));
    const std::string armoredSig = sFile("application/octet-stream", "letter.txt.sig", Signature(kLetter, true));
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        bool verified;
    };
    const std::vector<Case> cases = {
        {"binary signature after the file", {sBodyPart("See attached."), letter, binarySig}, true},
        {"armored signature after the file", {sBodyPart("See attached."), letter, armoredSig}, true},
        {"signature before the file", {sBodyPart("See attached."), binarySig, letter}, true},
        {"file changed by one byte", {sBodyPart("See attached."), changedLetter, binarySig}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecryptOutcome out = Decrypt(sMixed(c.parts));
        ASSERT_EQ(out.error, 0);
        EXPECT_TRUE(out.result.changed);
        EXPECT_TRUE(out.result.isSigned);
        const std::vector<QELMailPart*> leaves = sLeavesOf(out.message.get());
        ASSERT_EQ(leaves.size(), 2u);
        EXPECT_EQ(DecodedBody(leaves[0]), "See attached.");
        QELMailPart* file = leaves[1];
        EXPECT_EQ(FileName(file), "letter.txt");
        EXPECT_EQ(TypeOf(file), "text/plain");
        EXPECT_EQ(DecodedBody(file), c.verified ? kLetter : kLetter + "!");
        EXPECT_TRUE(QELMailIsAnnotationSigned(sResult(file)));
        EXPECT_EQ(QELMailIsAnnotationVerified(sResult(file)) != 0, c.verified);
        if (c.parts[1] == letter) {
            EXPECT_NE(out.written.find("X-Note: kept"), std::string::npos);
        }
        EXPECT_EQ(out.written.find("letter.txt.sig"), std::string::npos);
    }
}

TEST_F(FileDecrypt, SignatureFileWithoutItsPartnerChangesNothing)
{
    const std::string sig = sFile("application/octet-stream", "letter.txt.sig", Signature(kLetter, false));
    for (const std::string& partner :
         {sFile("text/plain", "other.txt", kLetter), sFile("text/plain", "letter.txt.sig.txt", kLetter)}) {
        const std::string message = sMixed({sBodyPart("hi"), partner, sig});
        const DecryptOutcome out = Decrypt(message);
        ASSERT_EQ(out.error, 0);
        EXPECT_FALSE(out.result.changed);
        EXPECT_EQ(sNames(out.message.get()).size(), 3u);
    }
}

// Inside an alternative the signature replaces a member walked before it:
// the alternative keeps the verified file.
TEST_F(FileDecrypt, SignatureInAnAlternativeReplacesAnEarlierMember)
{
    const std::string inlineLetter = "Content-Type: text/plain; charset=us-ascii; name=\"letter.txt\"\r\n"
                                     "Content-Disposition: inline; filename=\"letter.txt\"\r\n\r\n" +
                                     kLetter;
    // The line break before the delimiter is not the member's.
    const std::string sig =
        sFile("application/octet-stream", "letter.txt.sig", Signature(kLetter.substr(0, kLetter.size() - 2), false));
    const DecryptOutcome out = Decrypt(sMessage(sMultipart("alternative", {inlineLetter, sig})));
    ASSERT_EQ(out.error, 0);
    EXPECT_TRUE(out.result.changed);
    const std::vector<QELMailPart*> leaves = sLeavesOf(out.message.get());
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(FileName(leaves[0]), "letter.txt");
    EXPECT_TRUE(QELMailIsAnnotationVerified(sResult(leaves[0])));
}

// Encrypted files come back under the name inside, else their own name
// without ".qel" or ".asc"; bytes after a complete binary message are not
// part of the file.
TEST_F(FileDecrypt, EncryptedFilesDecryptToTheirNamedFiles)
{
    const std::string armoredNotes = EncryptTo("secret notes\r\n", {alice_});
    struct Case {
        const char* name;
        std::string part;
        std::string fileName;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"binary without a name inside", sFile("application/octet-stream", "report.pdf.qel", BinaryEncrypted(kPDF)),
         "report.pdf", kPDF},
        {"binary named y.pdf inside", sFile("application/octet-stream", "x.pdf.qel", BinaryEncrypted(kPDF, "y.pdf")),
         "y.pdf", kPDF},
        {"armored .ASC", sFile("application/octet-stream", "x.pdf.ASC", EncryptTo(kPDF, {alice_})), "x.pdf", kPDF},
        {"bytes after the message", sFile("application/octet-stream", "report.pdf.qel",
                                          BinaryEncrypted(kPDF) + "trailing junk"),
         "report.pdf", kPDF},
        {"text attachment with armor", sFile("text/plain; charset=us-ascii", "notes.txt", armoredNotes), "notes.txt",
         "secret notes\r\n"},
        {"a .sig text attachment is never cut", sFile("text/plain; charset=us-ascii", "notes.sig", armoredNotes),
         "notes.sig", "secret notes\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecryptOutcome out = Decrypt(sMixed({sBodyPart("Attached."), c.part}));
        ASSERT_EQ(out.error, 0);
        EXPECT_EQ(out.result.deferredError, 0);
        EXPECT_TRUE(out.result.changed);
        const std::vector<QELMailPart*> leaves = sLeavesOf(out.message.get());
        ASSERT_EQ(leaves.size(), 2u);
        EXPECT_EQ(FileName(leaves[1]), c.fileName);
        EXPECT_EQ(DecodedBody(leaves[1]), c.bytes);
        EXPECT_TRUE(QELMailIsAnnotationEncrypted(sResult(leaves[1])));
    }
}

// An attachment without OpenPGP data is an ordinary attachment: the
// message is no change and passes through the pipeline as it came.
TEST_F(FileDecrypt, PlainAttachmentsAreNoChange)
{
    const std::string notes = sFile("text/plain; charset=us-ascii", "notes.txt", "just notes\r\n");
    const std::string fakeAsc = sFile("application/octet-stream", "key.asc", "not OpenPGP at all\r\n");
    for (const std::string& file : {notes, fakeAsc}) {
        const std::string message = sMixed({sBodyPart("Hello."), file});
        const DecryptOutcome out = Decrypt(message);
        EXPECT_EQ(out.error, 0);
        EXPECT_FALSE(out.result.changed);
        EXPECT_EQ(out.result.deferredError, 0);
        EXPECT_EQ(out.written.find("X-QEL-Tesserand-Decrypted"), std::string::npos);

        PipelineInput input;
        input.message = message;
        input.decryptKeyDB = alice_;
        const PipelineOutcome piped = RunPipeline(input);
        EXPECT_EQ(piped.error, 0);
        EXPECT_FALSE(piped.decryptChanged);
        EXPECT_TRUE(piped.outputIsInput);

        // Beside a body in an alternative it dooms nothing.
        const DecryptOutcome alternative =
            Decrypt(sMessage(sMultipart("alternative", {sBodyPart("Hello."), file})));
        EXPECT_FALSE(alternative.result.changed);
        EXPECT_EQ(sLeavesOf(alternative.message.get()).size(), 2u);
    }
}

// Damaged files: the part stays, its code is returned when nothing else
// was protected and kept back when something was.
TEST_F(FileDecrypt, DamagedFilesStayWithTheirCodeDeferred)
{
    const std::string encrypted = BinaryEncrypted(kPDF);
    const std::string truncated = sFile("application/octet-stream", "report.pdf.qel",
                                        encrypted.substr(0, encrypted.size() / 2));
    const std::string garbageSig =
        sFile("application/octet-stream", "letter.txt.sig", std::string("\x89\x01\x02garbage", 10));
    const std::string letter = sFile("text/plain", "letter.txt", kLetter);
    const std::string protectedBody = sBodyPart(EncryptTo("the body\r\n", {alice_}));
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        QELError code;
    };
    const std::vector<Case> cases = {
        {"truncated .qel", {sBodyPart("Hello."), truncated}, kQELError_CorruptData},
        {"garbage .sig beside its file", {sBodyPart("Hello."), letter, garbageSig}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = sMixed(c.parts);
        const std::vector<std::string> names = sNames(Build(message).get());
        const DecryptOutcome alone = Decrypt(message);
        if (c.code != 0) {
            EXPECT_EQ(alone.error, c.code);
        } else {
            EXPECT_NE(alone.error, 0);
        }
        EXPECT_FALSE(alone.result.changed);
        EXPECT_EQ(sNames(alone.message.get()), names);

        std::vector<std::string> withBody = c.parts;
        withBody[0] = protectedBody;
        const DecryptOutcome beside = Decrypt(sMixed(withBody));
        EXPECT_EQ(beside.error, 0);
        EXPECT_EQ(beside.result.deferredError, alone.error);
        EXPECT_EQ(sNames(beside.message.get()), names);
    }
}

// Saved headers that someone forged to make the file an inline HTML body
// do not make decrypted text part of their markup.
TEST_F(FileDecrypt, ForgedSavedHeadersDoNotPutDecryptedTextIntoMarkup)
{
    const std::string body = "<html><body><img src='http://attacker.example/?\r\n" +
                             EncryptTo("the secret\r\n", {alice_}) + "'></body></html>\r\n";
    const std::string forged = sFile("application/octet-stream", "forged.asc", body,
                                     "X-Content-QEL-Tesserand-Saved-Content-Type: text/html\r\n"
                                     "X-Content-QEL-Tesserand-Saved-Content-Disposition: inline\r\n");
    const DecryptOutcome out = Decrypt(sMixed({sBodyPart("Hello."), forged}));
    ASSERT_EQ(out.error, 0);
    ASSERT_TRUE(out.result.changed);
    const std::vector<QELMailPart*> leaves = sLeavesOf(out.message.get());
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(TypeOf(leaves[1]), "text/plain");
    EXPECT_NE(DecodedBody(leaves[1]).find("the secret"), std::string::npos);
}

// Our own partitioned outputs read back to what went in.
class PartitionedRoundTrip : public FileDecrypt {
protected:
    void SetUp() override
    {
        FileDecrypt::SetUp();
        keys_ = std::make_unique<encrypttest::EncryptKeys>(context_);
    }
    void TearDown() override
    {
        keys_.reset();
        FileDecrypt::TearDown();
    }

    // The shape secured by our partitioned encoder, then read back through
    // the pipeline (bytes) and by a decrypt run of its own (results).
    struct Back {
        PipelineOutcome piped;
        DecryptOutcome run;
    };
    Back RoundTrip(partitionedshapes::ShapeKind kind, bool encrypt, bool sign)
    {
        const PipelineOutcome secured =
            partitionedshapes::SecureShape(context_, kind, keys_->Set({keys_->alice}), keys_->alice, encrypt, sign);
        EXPECT_EQ(secured.error, 0);
        EXPECT_TRUE(secured.encryptChanged);
        PipelineInput input;
        input.message = secured.output;
        input.decryptKeyDB = alice_;
        Back back{RunPipeline(input), Decrypt(secured.output)};
        EXPECT_EQ(back.piped.error, 0);
        EXPECT_TRUE(back.piped.decryptChanged);
        EXPECT_EQ(back.run.error, 0);
        EXPECT_EQ(back.run.result.deferredError, 0);
        outputs_.push_back(back.piped.output);
        return back;
    }

    // Every leaf: type, name and decoded body; and in the run's tree the
    // protection of each leaf that is not `unprotected`.
    struct Leaf {
        std::string type;
        std::string name;
        std::string body;
        bool unprotected = false;
    };
    void ExpectLeaves(const Back& back, const std::vector<Leaf>& expected, bool encrypted, bool isSigned)
    {
        const MailMessagePtr message = Build(back.piped.output);
        const std::vector<QELMailPart*> leaves = sLeavesOf(message.get());
        const std::vector<QELMailPart*> run = sLeavesOf(back.run.message.get());
        ASSERT_EQ(leaves.size(), expected.size()) << back.piped.output;
        ASSERT_EQ(run.size(), expected.size());
        for (size_t i = 0; i < leaves.size(); ++i) {
            SCOPED_TRACE(expected[i].name.empty() ? expected[i].type : expected[i].name);
            EXPECT_EQ(TypeOf(leaves[i]), expected[i].type);
            EXPECT_EQ(FileName(leaves[i]), expected[i].name);
            // Clear-signed text keeps the line break it was signed with.
            const std::string body = DecodedBody(leaves[i]);
            EXPECT_TRUE(body == expected[i].body || (!encrypted && body == expected[i].body + "\r\n")) << body;
            const QELMailAnnotation* result = sResult(run[i]);
            if (expected[i].unprotected) {
                EXPECT_FALSE(QELMailIsAnnotationEncrypted(result) || QELMailIsAnnotationSigned(result));
                continue;
            }
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(QELMailIsAnnotationEncrypted(result) != 0, encrypted);
            EXPECT_EQ(QELMailIsAnnotationSigned(result) != 0, isSigned);
            if (isSigned) {
                EXPECT_TRUE(QELMailIsAnnotationVerified(result));
            }
        }
    }

    std::unique_ptr<encrypttest::EncryptKeys> keys_;
    std::vector<std::string> outputs_;
};

constexpr std::pair<bool, bool> kModes[] = {{true, false}, {true, true}, {false, true}};

std::string sMode(bool encrypt, bool sign)
{
    return std::string(encrypt ? "encrypt " : "") + (sign ? "sign" : "");
}

// Sign-only sends report.pdf beside report.pdf.sig: the file comes back
// under its name and type, verified, and the signature part goes.
TEST_F(PartitionedRoundTrip, TextAndReportComeBack)
{
    using namespace partitionedshapes;
    for (const auto& [encrypt, sign] : kModes) {
        SCOPED_TRACE(sMode(encrypt, sign));
        const Back back = RoundTrip(ShapeKind::TextAndReport, encrypt, sign);
        ExpectLeaves(back, {{"text/plain", "", kLatin1Text}, {"application/pdf", "report.pdf", kReportBytes}},
                     encrypt, sign);
        EXPECT_EQ(back.piped.output.find(".sig"), std::string::npos);
        EXPECT_EQ(back.piped.output.find(".qel"), std::string::npos);
    }
    EXPECT_EQ(ParseWithPythonEmail(outputs_), "");
}

// An appledouble is sent as its data fork; a winmail.dat as the files it
// held, each secured on its own: they come back under their names.
TEST_F(PartitionedRoundTrip, AppleDoubleAndWinmailPartsComeBack)
{
    using namespace partitionedshapes;
    const Leaf text{"text/plain", "", kLatin1Text};
    for (const auto& [encrypt, sign] : kModes) {
        SCOPED_TRACE(sMode(encrypt, sign));
        ExpectLeaves(RoundTrip(ShapeKind::AppleDouble, encrypt, sign),
                     {text, {"application/octet-stream", "data.bin", "data fork"}}, encrypt, sign);
        ExpectLeaves(RoundTrip(ShapeKind::TNEFTextReport, encrypt, sign),
                     {{"application/octet-stream", "QELexch.rtf", kTNEFRTF},
                      {"application/octet-stream", "scan.pdf", kTNEFScan},
                      {"application/octet-stream", "figures.csv", kTNEFSheet},
                      text,
                      {"application/pdf", "report.pdf", kReportBytes}},
                     encrypt, sign);
    }
    EXPECT_EQ(ParseWithPythonEmail(outputs_), "");
}

} // namespace
} // namespace qeltest
