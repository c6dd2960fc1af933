// The mail library in the debug journal: dumps of header lists, parts and
// messages, the nodes the tree's operations open, and the crypto layer's
// events; content shown only at the "debug and data" level and never for
// decrypted parts.
#include <gmock/gmock.h>

#include <cstring>
#include <string>

#include "core/journal/journal.h"
#include "core/journal/journal_event_dump.h"
#include "core/journal_recorder.h"
#include "core/log/log_levels.h"
#include "mail/tree/mail_annotation.h"
#include "mail/journal/mail_dumps.h"
#include "mail/tree/mail_journal.h"
#include "mail/mime/mime_message.h"
#include "mail/edit/tree_edits.h"
#include "mail/mail_tree_fixture.h"

namespace {

using ::testing::HasSubstr;

constexpr char kMessage[] =
    "From: Alice <alice@example.com>\r\n"
    "Subject: Quarterly plan\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n"
    "\r\n"
    "--XYZ\r\n"
    "Content-Type: text/plain; charset=\"utf-8\"\r\n"
    "\r\n"
    "Hello plain body\r\n"
    "--XYZ\r\n"
    "Content-Type: application/pdf; name=\"plan.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"plan.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "U0VDUkVUIFBERg==\r\n"
    "--XYZ\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: Inner subject\r\n"
    "\r\n"
    "inner body text\r\n"
    "--XYZ--\r\n";

class MailDumps : public MailTreeTest {
public:
    void SetUp() override
    {
        MailTreeTest::SetUp();
        savedLevel = gGlobalLogLevel.load();
        ASSERT_TRUE(journal.Start());
        parent = QELDBG_NewNode("test", QELDBG_GetJournal());
    }
    void TearDown() override
    {
        journal.Stop();
        gGlobalLogLevel.store(savedLevel);
        MailTreeTest::TearDown();
    }

    // The only child of `id` named `name`.
    const JournalRecord& Child(u64 id, const std::string& name)
    {
        const auto ids = journal.Children(id, name);
        EXPECT_EQ(ids.size(), 1u) << name;
        static const JournalRecord none;
        return ids.empty() ? none : journal.Node(ids[0]);
    }
    u64 ChildId(u64 id, const std::string& name, size_t index = 0)
    {
        const auto ids = journal.Children(id, name);
        EXPECT_GT(ids.size(), index) << name;
        return ids.size() > index ? ids[index] : 0;
    }
    // The bytes shown for the first section of the leaf node `leaf`.
    std::string SectionBytes(u64 leaf)
    {
        const u64 section = ChildId(leaf, "leaf-section");
        const u64 vector = section ? ChildId(section, "iovec") : 0;
        const u64 buffer = vector ? ChildId(vector, "buff") : 0;
        return buffer ? journal.Node(buffer).Data(kQELDBG_Tag_Bytes) : "<none>";
    }
    static QELMailPart* Child(QELMailMessage* message, u32 index)
    {
        return QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(message), index);
    }
    // An annotation that records decrypted content.
    static QELMailAnnotation* Decrypted()
    {
        QELMailAnnotation* annotation = QELMailNewAnnotation();
        annotation->securityFormat = kQELMailSecurityFormat_OpenPGPMIME;
        annotation->encrypted = 1;
        return annotation;
    }
    // One that records a good signature only.
    static QELMailAnnotation* Signed()
    {
        QELMailAnnotation* annotation = QELMailNewAnnotation();
        annotation->securityFormat = kQELMailSecurityFormat_SMIME;
        annotation->isSigned = 1;
        annotation->knownKey = 1;
        annotation->signerName = "Alice Example <alice@example.com>";
        annotation->issuer = "CN=Example CA";
        annotation->signerEmail = "alice@example.com";
        std::strcpy(annotation->keyIDString, "0x0011223344556677");
        std::strcpy(annotation->fullKeyIDString, "00112233445566778899AABBCCDDEEFF00112233");
        annotation->version = 4;
        annotation->algorithm = 1;
        annotation->hashAlgorithm = 8;
        annotation->checked = annotation->verified = 1;
        annotation->keyMeetsValidityThreshold = 1;
        annotation->keyValidity = 3;
        annotation->creationTime = 1300000000;
        annotation->expirationPeriod = 600;
        return annotation;
    }
    static void MarkDecrypted(QELMailPart* leaf)
    {
        ASSERT_FALSE(leaf->leaf.sections.empty());
        leaf->leaf.sections[0]->annotation.reset(Decrypted());
    }
    u64 DumpMessage(QELMailMessage* message)
    {
        return QELDBG_QELMailMIMEMessage(parent, message, reinterpret_cast<const u8*>(kMessage),
                                         sizeof kMessage - 1);
    }

    JournalRecorder journal;
    u64 parent = 0;
    u8 savedLevel = 0;
};

TEST_F(MailDumps, MessageDumpWritesStructureAndHeaderValues)
{
    gGlobalLogLevel.store(kQELProxyLogLevel_Debug);
    MailMessagePtr message = Build(kMessage);
    const u64 node = DumpMessage(message.get());
    ASSERT_NE(node, 0u);
    const JournalRecord& record = journal.Node(node);
    EXPECT_EQ(record.name, "mime-message");
    EXPECT_EQ(record.parent, parent);
    EXPECT_TRUE(record.ended);

    // The message's own headers, as written; the content headers are the
    // top part's.
    const auto headers = journal.Children(node, "mime-header");
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(journal.Node(headers[0]).Text("name"), "From");
    EXPECT_EQ(journal.Node(headers[0]).Data(kQELDBG_Tag_Note), "Alice <alice@example.com>");
    EXPECT_EQ(journal.Node(headers[2]).Text("name"), "MIME-Version");

    const u64 top = ChildId(node, "mime-part");
    const u64 contentType = ChildId(top, "mime-header");
    EXPECT_EQ(journal.Node(contentType).Text("name"), "Content-Type");
    EXPECT_EQ(journal.Node(contentType).Data(kQELDBG_Tag_Note), "multipart/mixed");
    const JournalRecord& boundary = Child(contentType, "header-param");
    EXPECT_EQ(boundary.Text("name"), "boundary");
    EXPECT_EQ(boundary.Data(kQELDBG_Tag_Note), "\"XYZ\""); // quotes as written

    const JournalRecord& multipart = journal.Node(top);
    EXPECT_EQ(multipart.Text("type"), "multipart");
    EXPECT_EQ(multipart.Text("subtype"), "mixed");
    EXPECT_EQ(multipart.Text("boundary"), "XYZ");
    const auto children = journal.Children(top, "mime-part");
    ASSERT_EQ(children.size(), 3u);

    const JournalRecord& text = journal.Node(children[0]);
    EXPECT_EQ(text.Text("type"), "text");
    EXPECT_EQ(text.Text("charset"), "utf-8");
    EXPECT_EQ(text.Integer("isAttachment"), 0);
    EXPECT_EQ(text.Integer("doomed"), 0);
    const JournalRecord& section = Child(children[0], "leaf-section");
    EXPECT_EQ(section.Text("charset"), "utf-8");
    EXPECT_EQ(SectionBytes(children[0]), "<16 bytes withheld>"); // below the data level

    const JournalRecord& attachment = journal.Node(children[1]);
    EXPECT_EQ(attachment.Text("encoding"), "base64");
    EXPECT_EQ(attachment.Integer("isAttachment"), 1);
    EXPECT_EQ(attachment.Text("filename"), "plan.pdf");
    EXPECT_EQ(attachment.Find("charset"), nullptr); // not a text leaf
    EXPECT_EQ(journal.Children(children[1], "mime-header").size(), 3u);

    // An embedded message: its top part, not its own headers.
    EXPECT_EQ(journal.Node(children[2]).Text("subtype"), "rfc822");
    EXPECT_EQ(journal.Children(children[2], "mime-part").size(), 1u);
    EXPECT_FALSE(journal.Holds("Inner subject"));

    const JournalRecord& buffer = Child(ChildId(node, "rfc822"), "buff");
    EXPECT_EQ(buffer.Integer("len"), static_cast<i64>(sizeof kMessage - 1));
    EXPECT_FALSE(journal.Holds("Hello plain body"));
    EXPECT_FALSE(journal.Holds("U0VDUkVU"));
    EXPECT_FALSE(journal.Holds("inner body text"));
}

TEST_F(MailDumps, BodyBytesOnlyAtTheDataLevel)
{
    gGlobalLogLevel.store(kQELProxyLogLevel_DebugData);
    MailMessagePtr message = Build(kMessage);
    const u64 node = DumpMessage(message.get());
    const auto children = journal.Children(ChildId(node, "mime-part"), "mime-part");
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(SectionBytes(children[0]), "Hello plain body");
    EXPECT_EQ(SectionBytes(children[1]), "U0VDUkVUIFBERg==");
    EXPECT_EQ(Child(ChildId(node, "rfc822"), "buff").Data(kQELDBG_Tag_Bytes), kMessage);
}

TEST_F(MailDumps, DecryptedContentNeverAppears)
{
    MailMessagePtr message = Build(kMessage);
    gGlobalLogLevel.store(kQELProxyLogLevel_DebugData);
    MarkDecrypted(Child(message.get(), 0));
    QELMailPart* embedded = Child(message.get(), 2);
    embedded->embedded.annotation.reset(Decrypted());
    // A signature alone hides nothing.
    Child(message.get(), 1)->leaf.sections[0]->annotation.reset(Signed());
    const u64 node = DumpMessage(message.get());
    const auto children = journal.Children(ChildId(node, "mime-part"), "mime-part");
    ASSERT_EQ(children.size(), 3u);

    // The decrypted leaf: structure and lengths only.
    EXPECT_EQ(journal.Node(children[0]).Text("type"), "text");
    EXPECT_EQ(SectionBytes(children[0]), "<16 bytes withheld>");
    const u64 header = ChildId(children[0], "mime-header");
    EXPECT_EQ(journal.Node(header).Text("name"), "Content-Type");
    EXPECT_THAT(journal.Node(header).Data(kQELDBG_Tag_Note), HasSubstr("bytes withheld"));
    EXPECT_THAT(Child(header, "header-param").Data(kQELDBG_Tag_Note), HasSubstr("bytes withheld"));
    // Below a decrypted embedded message, everything counts as decrypted.
    const u64 inner = ChildId(children[2], "mime-part");
    EXPECT_EQ(SectionBytes(inner), "<15 bytes withheld>");
    // A plain sibling still shows, but not the whole message, which holds
    // decrypted parts.
    EXPECT_EQ(SectionBytes(children[1]), "U0VDUkVUIFBERg==");
    EXPECT_THAT(Child(ChildId(node, "rfc822"), "buff").Data(kQELDBG_Tag_Bytes),
                HasSubstr("bytes withheld"));

    // Nor through the body cache or a dump of the part alone.
    const u8* data = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailPeekPartData(Child(message.get(), 0), 0, &data, &length), 0);
    ASSERT_EQ(QELMailPeekPartData(QELMailPeekMessageTopPart(embedded->embedded.message.get()), 0,
                                  &data, &length),
              0);
    QELDBG_QELMailMIMEPart(parent, QELMailPeekMessageTopPart(embedded->embedded.message.get()));
    QELDBG_QELMailMIMEHeaders(parent, QELMailPeekPartHeaders(Child(message.get(), 0)));
    EXPECT_FALSE(journal.Holds("Hello plain body"));
    EXPECT_FALSE(journal.Holds("inner body text"));
    EXPECT_FALSE(journal.Holds("utf-8\""));
}

TEST_F(MailDumps, AnnotationsAreDumpedWhereTheyHang)
{
    MailMessagePtr message = Build(kMessage);
    Child(message.get(), 1)->leaf.sections[0]->annotation.reset(Signed());
    QELMailPeekMessageTopPart(message.get())->multipart.annotation.reset(Decrypted());
    const u64 node = DumpMessage(message.get());
    const u64 top = ChildId(node, "mime-part");

    const JournalRecord& outer = Child(top, "annotation");
    EXPECT_EQ(outer.Integer("encrypted"), 1);
    EXPECT_EQ(outer.Integer("encoding"), 'M');
    EXPECT_EQ(outer.Find("signed"), nullptr);
    EXPECT_EQ(outer.values.size(), 2u);

    const u64 attachment = journal.Children(top, "mime-part")[1];
    const JournalRecord& record = Child(ChildId(attachment, "leaf-section"), "annotation");
    EXPECT_EQ(record.Integer("encrypted"), 0);
    EXPECT_EQ(record.Integer("encoding"), 'S');
    EXPECT_EQ(record.Integer("signed"), 1);
    EXPECT_EQ(record.Integer("mismatched-key"), 0);
    EXPECT_EQ(record.Integer("known-key"), 1);
    EXPECT_EQ(record.Text("user-id"), "Alice Example <alice@example.com>");
    EXPECT_EQ(record.Text("issuer"), "CN=Example CA");
    EXPECT_EQ(record.Text("email"), "alice@example.com");
    EXPECT_EQ(record.Text("abbr"), "0x0011223344556677");
    EXPECT_EQ(record.Text("full"), "00112233445566778899AABBCCDDEEFF00112233");
    EXPECT_EQ(record.Integer("version"), 4);
    EXPECT_EQ(record.Integer("algorithm"), 1);
    EXPECT_EQ(record.Integer("hash-algorithm"), 8);
    EXPECT_EQ(record.Integer("checked"), 1);
    EXPECT_EQ(record.Integer("verified"), 1);
    EXPECT_EQ(record.Integer("revoked"), 0);
    EXPECT_EQ(record.Integer("disabled"), 0);
    EXPECT_EQ(record.Integer("expired"), 0);
    EXPECT_EQ(record.Integer("keyMeetsValidityThreshold"), 1);
    const JournalValue* validity = record.Find("keyValidity");
    ASSERT_NE(validity, nullptr);
    EXPECT_EQ(validity->tag, static_cast<u32>(kQELDBG_Tag_Integer));
    EXPECT_EQ(validity->number, 3);
    EXPECT_EQ(record.Integer("creationTime"), 1300000000);
    EXPECT_EQ(record.Integer("expirationPeriod"), 600);
    EXPECT_EQ(QELDBG_QELMailAnnotationData(parent, nullptr), 0u);
}

TEST_F(MailDumps, SingleRecordDumps)
{
    MailMessagePtr message = Build(kMessage);
    QELMailPart* attachment = Child(message.get(), 1);
    QELMailHeader* disposition = QELMailPeekHeader(QELMailPeekPartHeaders(attachment),
                                                   "content-disposition", 0, nullptr);
    ASSERT_NE(disposition, nullptr);
    const u64 header = QELDBG_QELMailMIMEHeader(parent, disposition);
    EXPECT_EQ(journal.Node(header).Text("name"), "Content-Disposition");
    EXPECT_EQ(journal.Node(header).Data(kQELDBG_Tag_Note), "attachment");
    EXPECT_EQ(Child(header, "header-param").Data(kQELDBG_Tag_Note), "\"plan.pdf\"");

    const u64 parameter = QELDBG_QELMailMIMEHeaderParameters(parent, disposition->parameters.get());
    EXPECT_EQ(journal.Node(parameter).name, "header-param");
    EXPECT_EQ(journal.Node(parameter).parent, parent);
    // The list dump returns the last header's node.
    const u64 last = QELDBG_QELMailMIMEHeaders(parent, QELMailPeekPartHeaders(attachment));
    EXPECT_EQ(journal.Node(last).Text("name"), "Content-Transfer-Encoding");
    const u64 part = QELDBG_QELMailMIMEPart(parent, attachment);
    EXPECT_EQ(journal.Node(part).Text("filename"), "plan.pdf");
    EXPECT_EQ(QELDBG_QELMIMEMessage(parent, nullptr), 0u);
}

TEST_F(MailDumps, NothingWithoutJournalParentOrRecord)
{
    MailMessagePtr message = Build(kMessage);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    EXPECT_EQ(QELDBG_QELMailMIMEMessage(0, message.get(), nullptr, 0), 0u);
    EXPECT_EQ(QELDBG_QELMailMIMEMessage(parent, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(QELDBG_QELMailMIMEPart(0, top), 0u);
    EXPECT_EQ(QELDBG_QELMailMIMEHeaders(parent, nullptr), 0u);
    EXPECT_EQ(QELDBG_QELEvent(parent, nullptr), 0u);
    const std::string with = Written(message.get());

    journal.Stop();
    ASSERT_EQ(QELDBG_Procs(), nullptr);
    EXPECT_EQ(QELDBG_QELMailMIMEMessage(parent, message.get(), nullptr, 0), 0u);
    EXPECT_EQ(QELDBG_QELMailMIMEPart(parent, top), 0u);
    EXPECT_EQ(QELDBG_QELMailMIMEHeader(parent, QELMailPeekHeaderAtIndex(message->headers.get(), 0)),
              0u);
    QELKeyID id{};
    id.kind = kQELKeyIDKind_OpenPGP;
    EXPECT_EQ(QELDBG_QELKeyID(parent, &id), 0u);
    // The tree works the same without the journal.
    MailMessagePtr again = Build(kMessage);
    EXPECT_EQ(Written(again.get()), with);
    const u8* data = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailPeekPartData(Child(again.get(), 1), 1, &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "SECRET PDF");
}

TEST_F(MailDumps, TreeOperationsOpenNestedNodes)
{
    QELDBG_PushJournal(parent);
    MailMessagePtr message = Build(kMessage);
    EXPECT_EQ(QELDBG_GetJournal(), parent); // every node was popped again

    const auto built = journal.Named("here");
    ASSERT_FALSE(built.empty());
    const JournalRecord& input = journal.Node(built[0]);
    EXPECT_EQ(input.parent, parent);
    EXPECT_EQ(input.Text("label"), "QELMailNewMessageFromData");
    EXPECT_EQ(input.Text("file"), kQELMailJournalSource);
    EXPECT_GT(input.Integer("line"), 0);
    EXPECT_EQ(input.Integer("read"), static_cast<i64>(sizeof kMessage - 1));
    EXPECT_EQ(Child(built[0], "buff").Integer("len"), static_cast<i64>(sizeof kMessage - 1));
    EXPECT_TRUE(input.ended);
    // Parts are built inside it, children inside their parents.
    int parts = 0;
    for (u64 id : built) {
        const JournalRecord& node = journal.Node(id);
        if (node.Text("label") != "sSetMailMIMEPartData")
            continue;
        ++parts;
        const JournalRecord& above = journal.Node(node.parent);
        EXPECT_THAT(above.Text("label"),
                    ::testing::AnyOf("QELMailNewMessageFromData", "sSetMailMIMEPartData"));
        EXPECT_TRUE(node.ended);
    }
    EXPECT_EQ(parts, 5); // top, three children and the embedded message's top part

    const u8* data = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailPeekPartData(Child(message.get(), 1), 1, &data, &length), 0);
    const auto caches = journal.Named("CreateBodyCache");
    ASSERT_EQ(caches.size(), 1u);
    const JournalRecord& cache = journal.Node(caches[0]);
    EXPECT_EQ(cache.parent, parent);
    EXPECT_EQ(cache.Integer("flags"), 1);
    EXPECT_EQ(cache.Integer("write"), 10);
    EXPECT_EQ(Child(caches[0], "buff").Data(kQELDBG_Tag_Bytes), "<10 bytes withheld>");
    EXPECT_EQ(Child(caches[0], "here").Text("label"), "QELMailInvalidatePartCache");

    Written(message.get());
    QELMailCreatePartFullPartCache(Child(message.get(), 0));
    char* value = nullptr;
    ASSERT_EQ(QELMailDecodePartHeaderParameter(
                  QELMailPeekHeader(QELMailPeekPartHeaders(Child(message.get(), 1)), "content-type", 0,
                                    nullptr)
                      ->parameters.get(),
                  "name", &value, nullptr),
              0);
    EXPECT_STREQ(value, "plan.pdf");
    std::free(value);
    QELDBG_PopJournal();

    std::vector<std::string> labels;
    for (u64 id : journal.Children(parent, "here"))
        labels.push_back(journal.Node(id).Text("label"));
    EXPECT_THAT(labels, ::testing::ElementsAre("QELMailNewMessageFromData", "QELMailAppendMessageToIOVec",
                                               "QELMailCreatePartFullPartCache",
                                               "QELMailDecodeHeaderParameter"));
}

TEST_F(MailDumps, EditsOpenTheirNodes)
{
    MailMessagePtr message = Build(kMessage);
    QELMailPart* text = Child(message.get(), 0);
    QELMailPart* attachment = Child(message.get(), 1);
    QELDBG_PushJournal(parent);
    EXPECT_EQ(QELMailDecodeLeafPart(context_, text), 0);
    EXPECT_EQ(QELMailSetPartFileName(context_, attachment, "new.pdf", nullptr, 0), 0);
    MarkDecrypted(text);
    EXPECT_EQ(QELMailSetPartContentTypeNameParameter(context_, text, "secret.txt", nullptr, nullptr, 1), 0);
    EXPECT_EQ(QELMailDoomPart(attachment, 1), 0);
    EXPECT_EQ(QELMailDeleteDoomedParts(QELMailPeekMessageTopPart(message.get())), 0);
    QELDBG_PopJournal();

    const auto nodes = journal.Children(parent, "here");
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(journal.Node(nodes[0]).Text("label"), "QELMailDecodeLeafPart");
    const JournalRecord& fileName = journal.Node(nodes[1]);
    EXPECT_EQ(fileName.Text("label"), "QELMailSetPartFileName");
    EXPECT_EQ(fileName.Text("filename"), "new.pdf");
    // Naming the Content-Type parameter nests inside naming the file.
    std::vector<u64> inner;
    for (u64 id : journal.Children(nodes[1], "here"))
        if (journal.Node(id).Text("label") == "QELMailSetPartContentTypeNameParameter")
            inner.push_back(id);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(journal.Node(inner[0]).Text("name"), "new.pdf");
    // A decrypted part's new name is not shown.
    EXPECT_EQ(journal.Node(nodes[2]).Text("label"), "QELMailSetPartContentTypeNameParameter");
    EXPECT_EQ(journal.Node(nodes[2]).Text("name"), "<10 bytes withheld>");
    EXPECT_FALSE(journal.Holds("secret.txt"));

    // The sweep records the part it removes.
    const u64 removal = nodes[3];
    EXPECT_EQ(journal.Node(removal).Text("label"), "sRemoveDoomedPartProc");
    const JournalRecord& part = Child(removal, "mime-part");
    EXPECT_EQ(part.Text("type"), "application");
    EXPECT_EQ(part.Integer("doomed"), 1);
    EXPECT_EQ(QELMailGetPartMultipartCount(QELMailPeekMessageTopPart(message.get())), 2u);
}

TEST_F(MailDumps, BuildingFromAViewOpensItsNode)
{
    QELMIMEMessage* view = nullptr;
    std::string text = kMessage;
    ASSERT_EQ(QELMIMENewMessage(context_, reinterpret_cast<u8*>(text.data()),
                                static_cast<u32>(text.size()), &view),
              0);
    QELDBG_PushJournal(parent);
    QELMailMessage* message = nullptr;
    ASSERT_EQ(QELMailNewMessageFromQELMIMEMessageRef(context_, view, nullptr, 1, &message), 0);
    QELDBG_PopJournal();
    QELMailDeleteMessage(message);
    QELMIMEFreeMessage(view);
    const JournalRecord& node = Child(parent, "here");
    EXPECT_EQ(node.Text("label"), "QELMailNewMailMIMEMessageFromQELMIMEPartRef");
}

QELKeyID OpenPGPKeyID(u8 last, bool fingerprint)
{
    QELKeyID id{};
    id.kind = kQELKeyIDKind_OpenPGP;
    for (u8 i = 0; i < 28; ++i)
        id.data[i] = static_cast<u8>(0xA0 + i);
    id.data[7] = last;
    if (fingerprint)
        id.flags = kQELKeyIDFlag_Fingerprint;
    return id;
}

TEST_F(MailDumps, SDKEventsByType)
{
    const QELKeyID ids[2] = {OpenPGPKeyID(0x01, true), OpenPGPKeyID(0x02, false)};
    char secretName[] = "salary.xls";
    struct Case {
        u32 type;
        const char* name;
        void (*fill)(QELEvent&, const QELKeyID*, char*);
        void (*check)(MailDumps&, u64);
    } const cases[] = {
        {kQELEvent_Initial, "InitialEvent", nullptr, nullptr},
        {kQELEvent_Final, "FinalEvent", nullptr, nullptr},
        {kQELEvent_InsertKey, "InsertKeyEvent", nullptr, nullptr},
        {kQELEvent_Recursion, "RecursionEvent", nullptr, nullptr},
        {kQELEvent_DetachedSignature, "DetachedSignatureEvent", nullptr, nullptr},
        {kQELEvent_Analyze, "AnalyzeEvent",
         [](QELEvent& e, const QELKeyID*, char*) { e.data.analyzeData.sectionType = 3; },
         [](MailDumps& t, u64 n) { EXPECT_EQ(t.journal.Node(n).Integer("sectionType"), 3); }},
        {kQELEvent_Recipients, "RecipientsEvent",
         [](QELEvent& e, const QELKeyID* k, char*) {
             e.data.recipientsData = {nullptr, 2, 1, 2, k};
         },
         [](MailDumps& t, u64 n) {
             EXPECT_EQ(t.journal.Node(n).Integer("keyCount"), 2);
             EXPECT_EQ(t.journal.Node(n).Integer("conventionalPassphraseCount"), 1);
             const auto keys = t.journal.Children(n, "keyid");
             ASSERT_EQ(keys.size(), 2u);
             EXPECT_EQ(t.journal.Node(keys[0]).Text("abbr"), "0xA0A1A2A3A4A5A601");
             EXPECT_EQ(t.journal.Node(keys[0]).Text("full"),
                       "A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABB");
             EXPECT_EQ(t.journal.Node(keys[1]).Text("full"), "0xA0A1A2A3A4A5A602");
         }},
        {kQELEvent_Output, "OutputEvent",
         [](QELEvent& e, const QELKeyID*, char* name) { e.data.outputData = {name, 1, 'b'}; },
         [](MailDumps& t, u64 n) {
             EXPECT_EQ(t.journal.Node(n).Text("filename"), "<10 bytes withheld>");
             EXPECT_EQ(t.journal.Node(n).Integer("fyo"), 1);
             EXPECT_EQ(t.journal.Node(n).Integer("type"), 1);
         }},
        {kQELEvent_Signature, "SignatureEvent",
         [](QELEvent& e, const QELKeyID* k, char*) {
             e.data.signatureData.signingKeyID = k[1];
             e.data.signatureData.checked = 1;
             e.data.signatureData.verified = 1;
             e.data.signatureData.keyExpired = 1;
             e.data.signatureData.keyValidity = 2;
             e.data.signatureData.creationTime = 1300000000;
             e.data.signatureData.expirationPeriod = 86400;
         },
         [](MailDumps& t, u64 n) {
             const JournalRecord& r = t.journal.Node(n);
             EXPECT_EQ(r.Integer("checked"), 1);
             EXPECT_EQ(r.Integer("verified"), 1);
             EXPECT_EQ(r.Integer("keyRevoked"), 0);
             EXPECT_EQ(r.Integer("keyExpired"), 1);
             EXPECT_EQ(r.Integer("keyMeetsValidityThreshold"), 0);
             EXPECT_EQ(r.Integer("keyValidity"), 2);
             EXPECT_EQ(r.Integer("creationTime"), 1300000000);
             EXPECT_EQ(r.Integer("expirationPeriod"), 86400);
             EXPECT_EQ(t.Child(n, "keyid").Text("abbr"), "0xA0A1A2A3A4A5A602");
         }},
        {kQELEvent_BeginLex, "BeginLexEvent",
         [](QELEvent& e, const QELKeyID*, char*) { e.data.beginLexData = {4, 1234}; },
         [](MailDumps& t, u64 n) {
             EXPECT_EQ(t.journal.Node(n).Integer("sectionNumber"), 4);
             EXPECT_EQ(t.journal.Node(n).Integer("sectionOffset"), 1234);
         }},
        {kQELEvent_EndLex, "EndLexEvent",
         [](QELEvent& e, const QELKeyID*, char*) { e.data.endLexData = {4}; },
         [](MailDumps& t, u64 n) { EXPECT_EQ(t.journal.Node(n).Integer("sectionNumber"), 4); }},
        {kQELEvent_Passphrase, "sdk-event", nullptr,
         [](MailDumps& t, u64 n) {
             EXPECT_EQ(t.journal.Node(n).Integer("type"), 6);
             EXPECT_EQ(t.journal.Node(n).values.size(), 1u);
         }},
        {kQELEvent_Decryption, "sdk-event", nullptr,
         [](MailDumps& t, u64 n) { EXPECT_EQ(t.journal.Node(n).Integer("type"), 23); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QELEvent event{};
        event.type = c.type;
        if (c.fill)
            c.fill(event, ids, secretName);
        const u64 node = QELDBG_QELEvent(parent, &event);
        ASSERT_NE(node, 0u);
        EXPECT_EQ(journal.Node(node).name, c.name);
        EXPECT_EQ(journal.Node(node).parent, parent);
        EXPECT_FALSE(journal.Node(node).ended); // the event dumper ends it
        if (c.check)
            c.check(*this, node);
        else
            EXPECT_TRUE(journal.Node(node).values.empty());
    }
    EXPECT_FALSE(journal.Holds("salary"));
}

TEST_F(MailDumps, SuggestedFileNameAtTheDataLevelAndBadKeyIDs)
{
    gGlobalLogLevel.store(kQELProxyLogLevel_DebugData);
    char name[] = "report.txt";
    QELEvent event{};
    event.type = kQELEvent_Output;
    event.data.outputData = {name, 0, 0};
    const u64 node = QELDBG_QELEvent(parent, &event);
    EXPECT_EQ(journal.Node(node).Text("filename"), "report.txt");
    EXPECT_EQ(journal.Node(node).Integer("type"), 0);

    // A key ID the crypto layer cannot write as text gives no node.
    QELKeyID undefined{};
    EXPECT_EQ(QELDBG_QELKeyID(parent, &undefined), 0u);
    EXPECT_EQ(QELDBG_QELKeyID(parent, nullptr), 0u);
    EXPECT_TRUE(journal.Children(parent, "keyid").empty());
}

TEST_F(MailDumps, HostSDKEventReachesTheDumperThroughTheCore)
{
    QELEvent sdk{};
    sdk.type = kQELEvent_Analyze;
    sdk.data.analyzeData.sectionType = 1;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_SDKEvent;
    event.data.sdkEvent.sdkEvent = &sdk;
    const u64 node = QELDBG_ProxyLibEvent_Pre(parent, &event);
    QELDBG_ProxyLibEvent_Post(node, &event, kQELError_UserAbort);
    const JournalRecord& record = journal.Node(node);
    EXPECT_EQ(record.name, "AnalyzeEvent");
    EXPECT_EQ(record.Integer("sectionType"), 1);
    EXPECT_EQ(record.Integer("err"), kQELError_UserAbort);
}

} // namespace
