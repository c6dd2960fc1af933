// The mail tree: building from bytes, writing back byte for byte while
// nothing changed, the regenerated form of changed parts, caches, body
// views, the nesting limit and the structural primitives.
#include "mail/mail_tree_fixture.h"

#include "mail/codec/base64.h"
#include "mail/tree/mail_part_adopt.h"

#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(QEL_TEST_DATA_DIR) / "mime";

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string Flat(QELIOVec* v)
{
    const u8* data = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELIOVecPeekData(v, &data, &length), 0);
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

QELMailPart* Child(QELMailPart* part, std::initializer_list<u32> path)
{
    for (u32 index : path)
        part = QELMailPeekPartMultipartSubPart(part, index);
    return part;
}

TEST_F(MailTreeTest, CorpusIsWrittenBackByteForByte)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (entry.path().extension() == ".eml")
            files.push_back(entry.path());
    }
    ASSERT_GE(files.size(), 26u);
    for (const auto& file : files) {
        const std::string input = ReadFile(file);
        if (file.filename() == "no-boundary.eml") {
            // A multipart without boundary parameter cannot be built.
            EXPECT_FALSE(Build(input, 0, kQELError_ParameterAbsent));
            continue;
        }
        for (u8 copy : {0, 1}) {
            SCOPED_TRACE(file.filename().string() + (copy ? " copied" : " referred"));
            MailMessagePtr message = Build(input, copy);
            ASSERT_TRUE(message);
            EXPECT_EQ(Written(message.get()), input);
            QELIOVec out{};
            ASSERT_EQ(QELMailAppendMessageToIOVec(&out, message.get(), 0, copy), 0);
            EXPECT_EQ(Flat(&out), input);
            QELFreeIOVecData(&out);
            QELMailMessage* clone = nullptr;
            ASSERT_EQ(QELMailCloneMessage(context_, message.get(), &clone), 0);
            EXPECT_EQ(Written(clone), input);
            QELMailDeleteMessage(clone);
        }
    }
}

// A boundary written in RFC 2231 pieces splits the multipart; one that
// reads as no boundary leaves it unbuilt, as a missing one does.
TEST_F(MailTreeTest, RFC2231BoundaryIsRead)
{
    const std::string body = "\r\n--b=1 x\r\nContent-Type: text/plain\r\n\r\none\r\n--b=1 x\r\n\r\ntwo\r\n--b=1 x--\r\n";
    for (const char* parameters : {"boundary*=\"ansi-x3.4-1968''b%3D1%20x\"", "boundary*0=\"b=1\"; boundary*1*=%20x",
                                   "boundary*0*=''b%3D; boundary*1=\"1 x\""}) {
        SCOPED_TRACE(parameters);
        const std::string input = std::string("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; ") + parameters +
                                  "\r\n" + body;
        MailMessagePtr message = Build(input);
        ASSERT_TRUE(message);
        QELMailPart* top = QELMailPeekMessageTopPart(message.get());
        ASSERT_NE(QELMailPeekPartMultipartSubPart(top, 1), nullptr);
        EXPECT_EQ(QELMailPeekPartMultipartSubPart(top, 2), nullptr);
        EXPECT_EQ(Written(message.get()), input);
    }
    for (const char* parameters : {"boundary*=''", "boundary*=utf-8''%E2%82%AC", "boundary*1=b"}) {
        SCOPED_TRACE(parameters);
        EXPECT_FALSE(Build(std::string("Content-Type: multipart/mixed; ") + parameters + "\r\n\r\n--b\r\n\r\none\r\n",
                           1, kQELError_ParameterAbsent));
    }
}

TEST_F(MailTreeTest, UnchangedMessageIsWrittenFromTheCallersBytes)
{
    const std::string input = ReadFile(kCorpus / "mixed-attachments.eml");
    MailMessagePtr message = Build(input, 0);
    QELIOVec out{};
    ASSERT_EQ(QELMailAppendMessageToIOVec(&out, message.get(), 0, 0), 0);
    ASSERT_EQ(out.count, 1u);
    EXPECT_EQ(out.items[0].data, reinterpret_cast<const u8*>(input.data()));
    QELFreeIOVecData(&out);
}

TEST_F(MailTreeTest, SignedSubtreeStaysExactWhenASiblingChanges)
{
    // A signed part inside a mixed message; the other child is edited.
    const std::string signedPart = ReadFile(kCorpus / "signed-nested-close.eml");
    const size_t start = signedPart.find("Content-Type: multipart/signed");
    const std::string signedEntity = signedPart.substr(start);
    const std::string input = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=\"x\"\r\n"
                              "Subject: s\r\n\r\n--x\r\n" + signedEntity +
                              "\r\n--x\r\nContent-Type: text/plain\r\n\r\nnote\r\n--x--  \r\n";
    MailMessagePtr message = Build(input, 0);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 2u);
    QELMailPart* signedTree = QELMailPeekPartMultipartSubPart(top, 0);
    QELMailPart* note = QELMailPeekPartMultipartSubPart(top, 1);
    ASSERT_EQ(QELMailSetHeaderValue(context_, QELMailPeekPartHeaders(note), "Content-Description", "edited", 1), 0);
    const std::string written = Written(message.get());
    // The signed entity is written exactly; the changed message gets its
    // regenerated form: non-content headers first, MIME-Version added, a
    // canonical closing delimiter before the old trailing bytes.
    EXPECT_NE(written.find("\r\n--x\r\n" + signedEntity + "\r\n--x\r\n"), std::string::npos);
    EXPECT_EQ(written.rfind("From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"x\"\r\n\r\n", 0), 0u);
    EXPECT_NE(written.find("Content-Description: edited\r\n\r\nnote\r\n--x--\r\n\r\n--x--  \r\n"), std::string::npos);
    EXPECT_EQ(WrittenPart(signedTree), signedEntity);
}

TEST_F(MailTreeTest, EmbeddedMessageChangeRegeneratesOnlyWhatChanged)
{
    const std::string input = ReadFile(kCorpus / "forward-ctype-among.eml");
    MailMessagePtr message = Build(input, 0);
    QELMailPart* embedded = Child(QELMailPeekMessageTopPart(message.get()), {1});
    ASSERT_EQ(QELMailGetPartKind(embedded), kQELMailPartEmbedded);
    QELMailMessage* inner = QELMailPeekEmbeddedMessagePartMessage(embedded);
    const u8* data = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailPeekMessageData(inner, &data, &length), 0);  // built before the change
    ASSERT_EQ(QELMailSetHeaderValue(context_, QELMailPeekMessageHeaders(inner), "Subject", "New", 0), 0);
    const std::string innerWritten = Written(inner);
    EXPECT_EQ(innerWritten, "From: Old Sender <old@example.com>\r\nTo: x@example.com\r\nSubject: New\r\n"
                            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                            "Content-Transfer-Encoding: 7bit\r\n\r\ninner text");
    const std::string written = Written(message.get());
    EXPECT_NE(written.find(innerWritten), std::string::npos);
    EXPECT_NE(written.find("Subject: Corpus: forward-ctype-among"), std::string::npos);
}

TEST_F(MailTreeTest, ChangedPartsUseTheRegeneratedForm)
{
    // A header of the first child changes: that child's header and its
    // parent's body are regenerated, the rest stays as written.
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"trailing blanks after the closing delimiter",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b--  \r\n",
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nX-Edit: 1\r\n\r\none\r\n--b--\r\n\r\n--b--  \r\n"},
        {"an empty child disappears with its delimiter line",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\npre\r\n--b\r\n\r\n--b\r\n\r\none\r\n--b--\r\n",
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "pre\r\n--b\r\nX-Edit: 1\r\n\r\none\r\n--b--\r\n"},
        {"a closing delimiter without its CRLF",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b--",
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nX-Edit: 1\r\n\r\none\r\n--b--\r\n\r\n--b--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessagePtr message = Build(c.input);
        ASSERT_TRUE(message);
        EXPECT_EQ(Written(message.get()), c.input);
        QELMailPart* child = Child(QELMailPeekMessageTopPart(message.get()), {0});
        ASSERT_EQ(QELMailSetHeaderValue(context_, QELMailPeekPartHeaders(child), "X-Edit", "1", 1), 0);
        EXPECT_EQ(Written(message.get()), c.expected);
    }
}

TEST_F(MailTreeTest, EmptyInputIsAnEmptyTextLeaf)
{
    MailMessagePtr message = Build("");
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    EXPECT_EQ(QELMailGetPartKind(top), kQELMailPartLeaf);
    EXPECT_STREQ(QELMailPeekPartType(top), "text");
    EXPECT_STREQ(QELMailPeekPartSubtype(top), "plain");
    EXPECT_EQ(QELMailIsPartEmpty(top), 1u);
    EXPECT_EQ(Written(message.get()), "\r\n");
}

std::string Nested(int levels)
{
    std::string text = "Content-Type: text/plain\r\n\r\nleaf";
    for (int i = 1; i < levels; ++i)
        text = "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) +
               "\r\n" + text + "\r\n--b" + std::to_string(i) + "--\r\n";
    return text;
}

TEST_F(MailTreeTest, NestingLimitIsOneHundredLevels)
{
    EXPECT_TRUE(Build(Nested(100)));
    EXPECT_FALSE(Build(Nested(101), 1, kQELError_NestingLimit));
}

TEST_F(MailTreeTest, BodyViews)
{
    const std::string input =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "SGVsbG8g6Q==\r\n--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db\r\n--b--\r\n";
    MailMessagePtr message = Build(input, 0);
    QELMailPart* text = Child(QELMailPeekMessageTopPart(message.get()), {0});
    QELMailPart* binary = Child(QELMailPeekMessageTopPart(message.get()), {1});
    const u8* data = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailPeekPartData(text, 2, &data, &length), kQELError_BadParameters);
    ASSERT_EQ(QELMailPeekPartData(text, 0, &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "SGVsbG8g6Q==");
    ASSERT_EQ(QELMailPeekPartData(text, 1, &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "Hello \xE9");
    ASSERT_EQ(QELMailPeekPartData(text, 3, &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "Hello \xC3\xA9");
    ASSERT_EQ(QELMailPeekPartData(binary, 1, &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "a=b");
    EXPECT_EQ(QELMailPeekPartData(QELMailPeekMessageTopPart(message.get()), 1, &data, &length),
              kQELError_BadParameters);
    EXPECT_STREQ(QELMailPeekPartCharset(text), "ISO-8859-1");
    EXPECT_EQ(QELMailPeekPartCharset(binary), nullptr);
    // Reading views changes nothing.
    EXPECT_EQ(Written(message.get()), input);
}

// Reading a body in place gives the bytes the body cache would hold; only a
// body that is one unchanged run of the caller's bytes is read where it lies,
// and then no cache (a whole copy) is made.
TEST_F(MailTreeTest, BodyReadInPlaceMatchesTheBodyCache)
{
    struct Case {
        const char* name;
        const char* headers;
        const char* body;
        const char* decoded;
        bool inPlace;
    } const cases[] = {
        {"7bit text", "Content-Type: text/plain\r\n", "plain text", "plain text", true},
        {"8bit", "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n", "caf\xC3\xA9", "caf\xC3\xA9",
         true},
        {"binary attachment", "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n",
         "\x01\x02", "\x01\x02", true},
        {"base64 in capitals", "Content-Type: text/plain\r\nContent-Transfer-Encoding: BASE64\r\n", "SGVsbG8=",
         "Hello", false},
        {"quoted-printable", "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n",
         "a=3Db", "a=b", false},
        {"empty", "Content-Type: text/plain\r\n", "", "", false},
    };
    std::string input = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (const Case& c : cases)
        input += std::string("--b\r\n") + c.headers + "\r\n" + c.body + "\r\n";
    input += "--b--\r\n";
    MailMessagePtr message = Build(input, 0);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    for (u32 i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        QELMailPart* leaf = Child(top, {i});
        const u8* data = nullptr;
        u32 length = 0;
        ASSERT_EQ(QELMailPeekPartDataInPlace(leaf, 1, &data, &length), 0);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), cases[i].decoded);
        const bool inInput = reinterpret_cast<const char*>(data) >= input.data() &&
                             reinterpret_cast<const char*>(data) < input.data() + input.size();
        EXPECT_EQ(inInput, cases[i].inPlace);
        if (length != 0)
            EXPECT_EQ(leaf->bodyCaches[1].data == nullptr, cases[i].inPlace);
    }
    // A body of several runs comes from the cache.
    QELMailPart* edited = Child(top, {0});
    char replacement[] = "replaced";
    ASSERT_EQ(QELMailSetLeafPartDataCopy(context_, edited, reinterpret_cast<u8*>(replacement), 8,
                                         kQELIOVecReference, nullptr, nullptr, 1), 0);
    QELIOVec more{};
    ASSERT_EQ(QELIOVecAppendData(&more, " and more", 9, kQELIOVecReference), 0);
    ASSERT_EQ(QELMailAppendLeafPartIOVecCopy(context_, edited, &more, "utf-8", nullptr, 0), 0);
    QELFreeIOVecData(&more);
    const u8* data = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailPeekPartDataInPlace(edited, 1, &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "replaced and more");
    EXPECT_EQ(data, edited->bodyCaches[1].data);
    // Flags that convert the charset always go through the cache.
    ASSERT_EQ(QELMailPeekPartDataInPlace(Child(top, {1}), 3, &data, &length), 0);
    EXPECT_EQ(data, Child(top, {1})->bodyCaches[3].data);
}

// A part built on a crypto-layer block owns it: the part reads as the
// bytes, and the block is freed with the part, or at once when no part can
// be built (the leak check of the sanitizer build catches either miss).
TEST_F(MailTreeTest, PartTakesOverACryptoBlock)
{
    auto block = [&](const std::string& text) {
        auto* bytes = static_cast<u8*>(QELNewData(QELPeekContextMemoryMgr(context_), text.size()));
        std::memcpy(bytes, text.data(), text.size());
        return bytes;
    };
    const std::string entity = "Content-Type: text/plain\r\n\r\ndecrypted text\r\n";
    QELMailPart* part = nullptr;
    ASSERT_EQ(QELMailNewPartTakingCryptoData(context_, block(entity), static_cast<u32>(entity.size()), nullptr,
                                             &part), 0);
    EXPECT_EQ(WrittenPart(part), entity);
    QELMailFreePart(part);
    const std::string tooDeep = Nested(101);
    EXPECT_EQ(QELMailNewPartTakingCryptoData(context_, block(tooDeep), static_cast<u32>(tooDeep.size()), nullptr,
                                             &part), kQELError_NestingLimit);
    EXPECT_EQ(part, nullptr);
}

TEST_F(MailTreeTest, HeaderChangeDropsTheSerialisedForm)
{
    const std::string input = ReadFile(kCorpus / "alternative.eml");
    MailMessagePtr message = Build(input, 0);
    EXPECT_EQ(Written(message.get()), input);
    QELMailPart* html = Child(QELMailPeekMessageTopPart(message.get()), {1});
    ASSERT_EQ(QELMailSetPartTransferEncodingHeader(context_, html, "quoted-printable"), 0);
    const std::string written = Written(message.get());
    EXPECT_NE(written.find("Content-Type: text/html; charset=iso-8859-1\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n\r\n<html>"),
              std::string::npos);
    EXPECT_STREQ(QELMailPeekPartTransferEncoding(html), "quoted-printable");
}

TEST_F(MailTreeTest, TopLevelHeadersAreSplitBetweenMessageAndTopPart)
{
    MailMessagePtr message = Build("Content-Type: text/plain\r\nFrom: a@b\r\nX-Content-Note: n\r\n"
                                   "Subject: s\r\n\r\nbody");
    QELMailHeaders* own = QELMailPeekMessageHeaders(message.get());
    QELMailHeaders* content = QELMailPeekPartHeaders(QELMailPeekMessageTopPart(message.get()));
    ASSERT_EQ(QELMailGetHeaderCount(own), 3u);
    EXPECT_STREQ(QELMailPeekHeaderName(QELMailPeekHeaderAtIndex(own, 0)), "From");
    EXPECT_STREQ(QELMailPeekHeaderName(QELMailPeekHeaderAtIndex(own, 1)), "Subject");
    EXPECT_STREQ(QELMailPeekHeaderName(QELMailPeekHeaderAtIndex(own, 2)), "MIME-Version");
    ASSERT_EQ(QELMailGetHeaderCount(content), 2u);
    EXPECT_STREQ(QELMailPeekHeaderName(QELMailPeekHeaderAtIndex(content, 1)), "X-Content-Note");
}

TEST_F(MailTreeTest, RemoveInsertAndReplaceLeafSections)
{
    const std::string input = ReadFile(kCorpus / "mixed-deep.eml");
    MailMessagePtr message = Build(input, 0);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailPart* png = QELMailPeekPartMultipartSubPart(top, 1);
    const std::string pngText = WrittenPart(png);
    QELMailRemovePart(png);
    EXPECT_EQ(QELMailPeekPartParent(png), nullptr);
    EXPECT_EQ(QELMailPeekPartMessage(png), nullptr);
    EXPECT_EQ(QELMailGetPartMultipartCount(top), 1u);
    EXPECT_EQ(Written(message.get()).find("logo.png"), std::string::npos);
    // Back in, first, with a generated delimiter: written exactly as before.
    QELMailPart* inner = QELMailPeekPartMultipartSubPart(top, 0);
    ASSERT_EQ(sInsertMailMIMEPartWithBoundaryIntoMultipart(top, 0, nullptr, 0, 0, png), 0);
    QELMailInvalidatePartCache(top);
    EXPECT_EQ(QELMailPeekPartMultipartSubPart(top, 0), png);
    EXPECT_EQ(QELMailPeekPartMultipartSubPart(top, 1), inner);
    EXPECT_EQ(QELMailPeekPartMessage(png), message.get());
    EXPECT_NE(Written(message.get()).find("\r\n--lvl1\r\n" + pngText + "\r\n--lvl1\r\n"), std::string::npos);

    QELMailPart* leaf = Child(top, {1, 0, 0});
    ASSERT_EQ(QELMailGetPartKind(leaf), kQELMailPartLeaf);
    char replacement[] = "replaced";
    ASSERT_EQ(QELMailSetLeafPartDataCopy(context_, leaf, reinterpret_cast<u8*>(replacement), 8,
                                         kQELIOVecReference, nullptr, nullptr, 1), 0);
    QELIOVec more{};
    ASSERT_EQ(QELIOVecAppendData(&more, " and more", 9, kQELIOVecReference), 0);
    ASSERT_EQ(QELMailAppendLeafPartIOVecCopy(context_, leaf, &more, "utf-8", nullptr, 0), 0);
    const u8* data = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailPeekPartData(leaf, 0, &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "replaced and more");
    EXPECT_NE(Written(message.get()).find("\r\n\r\nreplaced and more\r\n--lvl3"), std::string::npos);
    QELFreeIOVecData(&more);
    EXPECT_EQ(QELMailSetLeafPartDataCopy(context_, top, nullptr, 0, 0, nullptr, nullptr, 0),
              kQELError_BadParameters);
}

TEST_F(MailTreeTest, NewMessageWithRootPart)
{
    QELMailPart* part = nullptr;
    const std::string partText = "Content-Type: text/plain; charset=utf-8\r\n\r\nhello";
    ASSERT_EQ(QELMailNewPartFromData(context_, reinterpret_cast<const u8*>(partText.data()),
                                     static_cast<u32>(partText.size()), nullptr, 1, &part), 0);
    QELMailMessage* message = nullptr;
    const std::string headerText = "From: a@b\r\nSubject: s";
    ASSERT_EQ(QELMailNewMessageWithRootPart(context_, reinterpret_cast<const u8*>(headerText.data()),
                                            static_cast<u32>(headerText.size()), part, &message), 0);
    EXPECT_EQ(QELMailPeekMessageTopPart(message), part);
    EXPECT_EQ(Written(message), "MIME-Version: 1.0\r\nFrom: a@b\r\nSubject: s\r\n" + partText);
    QELMailDeleteMessage(message);
}

} // namespace

TEST_F(MailTreeTest, TextLeafIsRecognisedWhateverTheCaseOfItsType)
{
    for (const char* type : {"text/plain", "TEXT/Plain", "Text/HTML"}) {
        const std::string text = std::string("Content-Type: ") + type +
                                 "; charset=utf-8\r\n\r\nbody\r\n";
        MailMessagePtr message = Build(text);
        ASSERT_TRUE(message) << type;
        EXPECT_STREQ(QELMailPeekPartCharset(QELMailPeekMessageTopPart(message.get())), "utf-8")
            << type;
    }
}
