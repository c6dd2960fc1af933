// The TNEF reader: what it lists, where names come from, how property
// values are sized, and the refusal of every overrunning length.
#include "mail/tnef/tnef_reader.h"
#include "mail/tnef/tnef_writer.h"
#include "mail/guarded_bytes.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace qeltest;

struct Listed {
    QELError error = 0;
    std::vector<std::pair<std::string, std::string>> items;  // name, data
};

// Read from bytes that end against an inaccessible page.
Listed Read(const std::string& stream)
{
    const GuardedBytes bytes(stream, GuardedBytes::kAfter);
    std::vector<QELMailTNEFItem> items;
    Listed listed;
    listed.error = QELMailReadTNEF({reinterpret_cast<const u8*>(bytes.data()), bytes.size()}, items);
    for (const QELMailTNEFItem& item : items) {
        const auto data = item.Data();
        listed.items.emplace_back(item.name, std::string(data.begin(), data.end()));
    }
    return listed;
}

const std::string kPDF = "%PDF-1.4 not really";
const std::string kText = "plain text\r\n";
const std::string kRTF = "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0 Arial;}}\\par body}";

TEST(TNEFReaderTest, ListsAttachmentsAndBodiesInStreamOrder)
{
    const MAPIBlock message = MAPIBlock().Fixed(0x0E070003, U32(1)).Counted(kTagRTFCompressed, {CompressRTF(kRTF)});
    const MAPIBlock props = MAPIBlock().String(kTagLongFileName, "Quarterly report.pdf");
    const std::string empty;
    const std::string stream = TNEFWriter()
                                   .MessageHead()
                                   .MessageProperties(message)
                                   .Attachment("REPORT~1.PDF", &kPDF, &props)
                                   .Attachment("notes.txt", &kText)
                                   .Attachment("empty.bin", &empty)
                                   .Stream();
    const Listed listed = Read(stream);
    ASSERT_EQ(listed.error, 0);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"QELexch.rtf", kRTF}, {"Quarterly report.pdf", kPDF}, {"notes.txt", kText}, {"empty.bin", ""}};
    EXPECT_EQ(listed.items, expected);
    // Only the signature and the key: nothing to list.
    EXPECT_EQ(Read(stream.substr(0, 6)).items.size(), 0u);
    EXPECT_EQ(Read(stream.substr(0, 6)).error, 0);
}

TEST(TNEFReaderTest, NamesAndWhatCarriesNone)
{
    const MAPIBlock emptyName = MAPIBlock().String(kTagLongFileName, std::string("\0\0", 2));
    const std::string padded("report.pdf\0\0\0", 13);
    struct Case {
        const char* what;
        const char* title;  // null: no title attribute
        MAPIBlock props;
        bool withProps;
        const char* name;  // null: dropped
    } cases[] = {
        {"title only", "a.txt", {}, false, "a.txt"},
        {"long file name over the title", "A~1.TXT", MAPIBlock().String(kTagLongFileName, "a long.txt"), true,
         "a long.txt"},
        {"display name over the title", "A~1.TXT", MAPIBlock().String(kTagDisplayName, "shown.txt"), true,
         "shown.txt"},
        {"the first name property ends the scan", nullptr,
         MAPIBlock().String(kTagDisplayName, "first").String(kTagLongFileName, "second"), true, "first"},
        {"name cut at its NUL padding", nullptr, MAPIBlock().String(kTagLongFileName, padded), true, "report.pdf"},
        {"an empty name property keeps the title", "kept.txt", emptyName, true, "kept.txt"},
        {"an empty title is no name", "", {}, false, nullptr},
        {"no name at all", nullptr, MAPIBlock().Fixed(0x37050003, U32(1)), true, nullptr},
        // Properties of every size before the name: the scan stays in step.
        {"sized values before the name", nullptr,
         MAPIBlock()
             .Fixed(0x0E200002, U16(7))
             .Fixed(0x0E210006, std::string(8, '\x06'))
             .Fixed(0x0E220007, std::string(8, '\x07'))
             .Fixed(0x0E230040, std::string(8, '\x40'))
             .Fixed(0x0E240048, std::string(16, '\x48'))
             .Fixed(0x0E25000B, U32(1))
             .Fixed(0x0E260001, "")
             .Counted(0x3707001F, {std::string("w\0i\0d\0e\0\0\0", 10)})
             .Counted(0x3702000D, {"object"})
             .MultiFixed(0x0E271003, {U32(1), U32(2), U32(3)})
             .MultiFixed(0x0E281002, {U16(1), U16(2)})
             .Counted(0x0E29101E, {"one", "two", "three"})
             .Counted(0x0E2A1102, {})
             .NamedId(0x80010003, 0x8205, U32(9))
             .NamedString(0x8002001E, u"Keywords", U32(1) + U32(3) + std::string("ab\0\0", 4))
             .String(kTagLongFileName, "found.doc"),
         true, "found.doc"},
    };
    const std::string data = "payload";
    for (Case& c : cases) {
        TNEFWriter writer;
        writer.Attachment(c.title, &data, c.withProps ? &c.props : nullptr);
        const Listed listed = Read(writer.Stream());
        ASSERT_EQ(listed.error, 0) << c.what;
        if (c.name == nullptr) {
            EXPECT_TRUE(listed.items.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(listed.items.size(), 1u) << c.what;
        EXPECT_EQ(listed.items[0].first, c.name) << c.what;
        EXPECT_EQ(listed.items[0].second, data) << c.what;
    }
    // A name without a data attribute is dropped.
    EXPECT_TRUE(Read(TNEFWriter().Attachment("nodata.txt", nullptr).Stream()).items.empty());
}

TEST(TNEFReaderTest, BodiesInAttachmentPropertiesAndStoredBodies)
{
    const MAPIBlock props = MAPIBlock().Counted(kTagRTFCompressed, {StoreRTF("{\\rtf1 stored}")});
    const MAPIBlock message = MAPIBlock().Counted(kTagRTFCompressed, {CompressRTF(kRTF)});
    const std::string stream =
        TNEFWriter().MessageProperties(message).Attachment(nullptr, &kText, &props).Stream();
    const Listed listed = Read(stream);
    ASSERT_EQ(listed.error, 0);
    const std::vector<std::pair<std::string, std::string>> expected = {{"QELexch.rtf", kRTF},
                                                                       {"QELexch.rtf", "{\\rtf1 stored}"}};
    EXPECT_EQ(listed.items, expected);
}

TEST(TNEFReaderTest, RefusesOverrunningLengths)
{
    const std::string good = TNEFWriter().Attachment("a.txt", &kText).Stream();
    const std::string head = TNEFWriter().Stream();
    auto attribute = [](u32 id, u32 length, const std::string& rest) {
        return std::string(1, '\x02') + U32(id) + U32(length) + rest;
    };
    auto properties = [&](const std::string& block) {
        return TNEFWriter().Attribute(2, kAttachProperties, block).Stream();
    };
    const std::string name = U32(kTagLongFileName) + U32(1);
    struct Case {
        const char* what;
        std::string stream;
        QELError expected;
    } cases[] = {
        {"no signature", std::string("\x78\x9f\x3e\x23\x01\x00", 6), kQELError_CorruptData},
        {"shorter than signature and key", good.substr(0, 5), kQELError_CorruptData},
        {"length beyond the data", good.substr(0, good.size() - 1), kQELError_CorruptData},
        {"length near 2^32", head + attribute(kAttachData, 0xFFFFFFFF, "abcdefgh"), kQELError_CorruptData},
        {"length that wraps with the checksum", head + attribute(kAttachData, 0xFFFFFFFE, "ab"),
         kQELError_CorruptData},
        {"length that wraps with the head", head + attribute(kAttachData, 0xFFFFFFF5, std::string(20, 'x')),
         kQELError_CorruptData},
        {"property block without its count", properties("\x01\x00"), kQELError_CorruptData},
        {"property count beyond the block", properties(U32(3) + U32(0x0E070003) + U32(1)), kQELError_CorruptData},
        {"property count near 2^32", properties(U32(0xFFFFFFFF)), kQELError_CorruptData},
        {"fixed value cut", properties(U32(1) + U32(0x0E210014) + U32(1)), kQELError_CorruptData},
        {"value count near 2^32", properties(U32(1) + name.substr(0, 4) + U32(0xFFFFFFFF)), kQELError_CorruptData},
        {"byte length near 2^32", properties(U32(1) + name + U32(0xFFFFFFFE) + "abcd"), kQELError_CorruptData},
        {"fill missing", properties(U32(1) + name + U32(5) + "abcde"), kQELError_CorruptData},
        {"multi-valued count near 2^32", properties(U32(1) + U32(0x0E271003) + U32(0x40000001)),
         kQELError_CorruptData},
        {"named property cut", properties(U32(1) + U32(0x80010003) + std::string(16, 'g')), kQELError_CorruptData},
        {"named property of unknown kind",
         properties(U32(1) + U32(0x80010003) + std::string(16, 'g') + U32(2) + U32(0) + U32(0)),
         kQELError_CorruptData},
        {"name length near 2^32",
         properties(U32(1) + U32(0x80010003) + std::string(16, 'g') + U32(1) + U32(0xFFFFFFFF) + U32(0)),
         kQELError_CorruptData},
        {"bad compressed RTF",
         TNEFWriter().MessageProperties(MAPIBlock().Counted(kTagRTFCompressed, {"too short"})).Stream(),
         kQELError_CorruptData},
    };
    for (const Case& c : cases) {
        const Listed listed = Read(c.stream);
        EXPECT_EQ(listed.error, c.expected) << c.what;
        EXPECT_TRUE(listed.items.empty()) << c.what;
    }
    for (size_t stray = 1; stray <= 8; ++stray)
        EXPECT_EQ(Read(good + std::string(stray, '\0')).error, kQELError_CorruptData) << stray;
}

TEST(TNEFReaderTest, EveryCutIsRefusedUnlessItEndsAnAttribute)
{
    const MAPIBlock message = MAPIBlock().Counted(kTagRTFCompressed, {CompressRTF(kRTF)});
    const MAPIBlock props = MAPIBlock()
                                .NamedString(0x8002001E, u"K", U32(1) + U32(1) + std::string("x\0\0\0", 4))
                                .String(kTagLongFileName, "long.pdf");
    TNEFWriter writer;
    std::vector<size_t> ends = {writer.Stream().size()};
    auto add = [&](u8 level, u32 id, const std::string& data) {
        writer.Attribute(level, id, data);
        ends.push_back(writer.Stream().size());
    };
    add(1, 0x00089006, U32(0x00010000));
    add(1, kMessageProperties, message.Bytes());
    add(2, kAttachRenderData, std::string(14, '\0'));
    add(2, kAttachTitle, std::string("x.pdf\0", 6));
    add(2, kAttachData, kPDF);
    add(2, kAttachProperties, props.Bytes());
    const std::string stream = writer.Stream();
    for (size_t cut = 6; cut <= stream.size(); ++cut) {
        const bool end = std::find(ends.begin(), ends.end(), cut) != ends.end();
        EXPECT_EQ(Read(stream.substr(0, cut)).error, end ? 0 : kQELError_CorruptData) << cut;
    }
    const Listed whole = Read(stream);
    ASSERT_EQ(whole.items.size(), 2u);
    EXPECT_EQ(whole.items[1].first, "long.pdf");
}

} // namespace
