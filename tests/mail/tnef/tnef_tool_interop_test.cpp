// The tnef program (Debian package tnef) as an independent reader of the
// fixtures: it lists and extracts the same attachments as our reader, and
// writes the same RTF body as our LZFu decoder.
#include "mail/tnef/tnef_reader.h"
#include "mail/tnef/tnef_writer.h"
#include "support/external_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qeltest;

// Each run of the one-shot program is bounded.
constexpr const char* kTNEF = "timeout 20 tnef";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<QELMailTNEFItem> OurItems(const std::string& stream)
{
    std::vector<QELMailTNEFItem> items;
    EXPECT_EQ(QELMailReadTNEF({reinterpret_cast<const u8*>(stream.data()), stream.size()}, items), 0);
    return items;
}

std::string Text(const QELMailTNEFItem& item)
{
    const auto data = item.Data();
    return std::string(data.begin(), data.end());
}

std::string LongRTF()
{
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n";
    for (int i = 0; i < 300; ++i)
        rtf += "\\pard\\plain\\f0\\fs20 line " + std::to_string(i * 7919 % 1000) + " of the body\\par\r\n";
    return rtf + "}";
}

class TNEFToolInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("tnef", "timeout");
        ASSERT_FALSE(dir_.Path().empty());
    }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir_.File(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string Folder(const std::string& name)
    {
        const std::string path = dir_.File(name);
        std::filesystem::create_directory(path);
        return path;
    }

    TempDir dir_;
};

TEST_F(TNEFToolInterop, ListsAndExtractsTheSameAttachments)
{
    const std::string pdf("%PDF-1.4\r\n\x00\x01\x02\xff binary", 19);
    const std::string sheet = "a,b,c\n1,2,3\n";
    const std::string empty;
    // Named, multi-valued and fixed properties of every size before the long
    // file name: both readers must stay in step to find it.
    const MAPIBlock props = MAPIBlock()
                                .Fixed(0x37050003, U32(1))
                                .NamedString(0x8002001E, u"Keywords", U32(1) + U32(4) + std::string("abc\0", 4))
                                .NamedId(0x80030003, 0x8205, U32(2))
                                .Fixed(0x0E200002, U16(7))
                                .Fixed(0x0E210006, std::string(8, '\x06'))
                                .Fixed(0x0E220007, std::string(8, '\x07'))
                                .Fixed(0x0E240048, std::string(16, '\x48'))
                                .Counted(0x3001001F, {std::string("w\0i\0d\0e\0\0\0", 10)})
                                .MultiFixed(0x0E271003, {U32(1), U32(2), U32(3)})
                                .Counted(0x0E29101E, {"one", "two"})
                                .String(kTagLongFileName, std::string("Quarterly figures.csv\0\0", 23));
    const std::string stream = TNEFWriter()
                                   .MessageHead()
                                   .Attachment("scan.pdf", &pdf)
                                   .Attachment("QUARTE~1.CSV", &sheet, &props)
                                   .Attachment("empty.txt", &empty)
                                   .Stream();
    const std::string file = Write("winmail.dat", stream);
    const std::vector<QELMailTNEFItem> items = OurItems(stream);
    ASSERT_EQ(items.size(), 3u);

    std::string listed;
    ASSERT_EQ(RunTool(std::string(kTNEF) + " --list -f '" + file + "'", "", listed), 0) << listed;
    // One line per attachment, its name first: "name\t|\tname".
    std::vector<std::string> names, ours;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find('\t')));
    for (const QELMailTNEFItem& item : items)
        ours.push_back(item.name);
    EXPECT_EQ(names, ours) << listed;

    const std::string out = Folder("out");
    std::string output;
    ASSERT_EQ(RunTool(std::string(kTNEF) + " -C '" + out + "' -f '" + file + "'", "", output), 0) << output;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, items.size());
    for (const QELMailTNEFItem& item : items) {
        const std::string path = out + "/" + item.name;
        EXPECT_TRUE(std::filesystem::exists(path)) << item.name;
        EXPECT_EQ(ReadFile(path), Text(item)) << item.name;
    }
}

TEST_F(TNEFToolInterop, WritesTheSameRTFBody)
{
    const std::string cases[] = {
        "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman Arial;}}\r\n\\par hello}",
        "{\\rtf1 " + std::string(200, 'a') + "b" + std::string(30, 'a') + "}",
        LongRTF(),
    };
    int n = 0;
    for (const std::string& rtf : cases) {
        LZFuStats stats;
        const std::string value = CompressRTF(rtf, &stats);
        EXPECT_GT(stats.references, 0u);
        const std::string stream =
            TNEFWriter().MessageHead().MessageProperties(MAPIBlock().Counted(kTagRTFCompressed, {value})).Stream();
        const std::vector<QELMailTNEFItem> items = OurItems(stream);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(Text(items[0]), rtf);

        const std::string name = std::to_string(++n);
        const std::string file = Write(name + ".dat", stream);
        const std::string out = Folder(name);
        std::string output;
        ASSERT_EQ(RunTool(std::string(kTNEF) + " -C '" + out + "' --save-body=body --body-pref=R -f '" + file + "'",
                          "", output),
                  0)
            << output;
        EXPECT_EQ(ReadFile(out + "/body.rtf"), Text(items[0])) << n;
    }
}

} // namespace
