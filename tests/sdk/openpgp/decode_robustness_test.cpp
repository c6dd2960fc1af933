// Bad and hostile input to QELDecode: every case ends with its code, and a
// seeded mutation loop ends with no crash, no leak and only documented codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "sdk/event_recorder.h"
#include "sdk/openpgp_fixtures.h"
#include "sdk/base/live_counts.h"
#include "support/external_tool.h"

using namespace sdktest;

namespace {

class RobustnessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = ImportFixture(context, "alice.sec.asc", true);
        ASSERT_EQ(QELNewOneKeySet(FirstKey(db), &set), kQELError_NoErr);
    }
    void TearDown() override
    {
        QELFreeKeySet(set);
        QELFreeKeyDB(db);
        EXPECT_EQ(qel::sdk::Live().keyDBs.load(), 0);
        EXPECT_EQ(qel::sdk::Live().optionLists.load(), 0);
    }
    template <typename... Options>
    std::string Encode(const std::string& input, Options... options)
    {
        void* out = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELEncode(context, QELOInputBuffer(input.data(), static_cast<u32>(input.size())), options...,
                            QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption),
                  kQELError_NoErr);
        std::string encoded(static_cast<char*>(out), length);
        QELFreeData(out);
        return encoded;
    }
    QELError Decode(const std::string& input, bool text, std::string* output = nullptr)
    {
        void* out = nullptr;
        u32 length = 0;
        const QELError error = QELDecode(context, QELOInputBuffer(input.data(), static_cast<u32>(input.size())),
                                         QELOKeyDBRef(db), QELODataIsASCII(text ? 1 : 0),
                                         QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
        if (output)
            *output = out ? std::string(static_cast<char*>(out), length) : "<none>";
        QELFreeData(out);
        return error;
    }
    ScopedContext context;
    QELKeyDB* db = nullptr;
    QELKeySet* set = nullptr;
};

std::string Nested(int depth)
{
    // A literal packet inside depth uncompressed compressed-data packets.
    std::string packet = std::string("\xcb\x07" "b\x00\x00\x00\x00\x00x", 9);
    for (int i = 0; i < depth; ++i) {
        std::string body = std::string(1, '\x00') + packet;  // algorithm 0: uncompressed
        std::string header = "\xc8";
        if (body.size() < 192) {
            header += static_cast<char>(body.size());
        } else {
            const size_t n = body.size() - 192;
            header += static_cast<char>(192 + (n >> 8));
            header += static_cast<char>(n & 0xff);
        }
        packet = header + body;
    }
    return packet;
}

TEST_F(RobustnessTest, BadInputGivesItsCode)
{
    const std::string armored = Encode("hello", QELOEncryptToKeySet(set), QELOArmorOutput(1));
    const std::string binary = Encode("hello", QELOEncryptToKeySet(set));
    std::string wrongCRC = armored;
    wrongCRC[wrongCRC.find("\n=") + 2] ^= 0x01;
    std::string manyHeaders = "-----BEGIN PGP MESSAGE-----\n";
    for (int i = 0; i < 10000; ++i)
        manyHeaders += "Comment: " + std::to_string(i) + "\n";
    manyHeaders += "\nAAAA\n-----END PGP MESSAGE-----\n";
    std::mt19937 random(1234);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    noise[0] = 'x';  // no packet header
    struct Case {
        const char* what;
        std::string input;
        bool text;
        QELError error;
    } cases[] = {
        {"empty, binary", "", false, kQELError_AttachmentUnchanged},
        {"empty, text", "", true, kQELError_Unrecognized},
        {"lone BEGIN", "-----BEGIN PGP MESSAGE-----\nabc\n", true, kQELError_Unrecognized},
        {"base64 garbage", "-----BEGIN PGP MESSAGE-----\n\n!!!*\n-----END PGP MESSAGE-----\n", true,
         kQELError_CorruptData},
        {"wrong CRC", wrongCRC, true, kQELError_CorruptData},
        {"truncated packet", binary.substr(0, binary.size() / 2), false, kQELError_CorruptData},
        {"length beyond input", std::string("\xc1\xff\x00\x00\x10\x00\x03\x01", 8), false, kQELError_CorruptData},
        {"10000 header lines", manyHeaders, true, kQELError_CorruptData},
        {"64 nested compressed packets", Nested(64), false, kQELError_CorruptData},
        {"random bytes", noise, false, kQELError_AttachmentUnchanged},
        {"garbage after a message", binary + noise.substr(0, 1024), false, kQELError_BadMagic},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Decode(c.input, c.text, &output), c.error) << c.what;
        if (c.error != kQELError_BadMagic)
            EXPECT_EQ(output, "<none>") << c.what;
        else
            EXPECT_EQ(output, "hello") << c.what;
    }
    // A few levels of nesting decode.
    std::string output;
    EXPECT_EQ(Decode(Nested(3), false, &output), kQELError_NoErr);
    EXPECT_EQ(output, "x");
    // Options the call cannot take.
    EXPECT_EQ(QELDecode(context, QELOInputBuffer("x", 1), QELOExportKeySet(set), QELOLastOption),
              kQELError_BadParameters);
    void* block = nullptr;
    EXPECT_EQ(QELAddJobOptions(nullptr, QELOAllocatedOutputBuffer(&block, 10, nullptr), QELOLastOption),
              kQELError_BadParameters);
}

TEST_F(RobustnessTest, MutatedInputNeverCrashes)
{
    const std::string text = "Hi\r\n" + Encode("one", QELOEncryptToKeySet(set), QELOArmorOutput(1)) + "mid\r\n" +
                             Encode("two\r\n", QELOClearSign(1), QELOSignWithKey(FirstKey(db), QELOLastOption));
    const Bytes key = ReadFixture("dave.pub.asc");
    const std::vector<std::string> fixtures{
        text,
        Encode("three", QELOEncryptToKeySet(set), QELOSignWithKey(FirstKey(db), QELOLastOption), QELOCompression(1)),
        Encode("four", QELODetachedSig(QELOLastOption), QELOSignWithKey(FirstKey(db), QELOLastOption)),
        Encode("five", QELOConventionalEncrypt(QELOPassphraseBuffer("pw", 2), QELOLastOption)),
        std::string(key.begin(), key.end()),
    };
    const std::set<QELError> documented{0, -11300, -11301, -11302, -11303, -11304, -11305, -11307, -11308,
                                        -11976, -11998, -11478, -11408};
    std::mt19937 random(20240601);
    const int runs = 10000;
    for (int i = 0; i < runs; ++i) {
        std::string input = fixtures[random() % fixtures.size()];
        switch (random() % 3) {
        case 0:
            for (int flips = 1 + random() % 4; flips > 0; --flips)
                input[random() % input.size()] ^= static_cast<char>(1u << (random() % 8));
            break;
        case 1: input.resize(random() % input.size()); break;  // may become empty
        default: {
            const std::string& other = fixtures[random() % fixtures.size()];
            input = input.substr(0, random() % input.size()) + other.substr(random() % other.size());
        }
        }
        const QELError error = Decode(input, random() % 2 == 0);
        ASSERT_TRUE(documented.count(error)) << "run " << i << " gave " << error;
    }
}

TEST_F(RobustnessTest, TwoThreadsShareOneDatabase)
{
    const std::string message = Encode("shared", QELOEncryptToKeySet(set), QELOSignWithKey(FirstKey(db), QELOLastOption));
    auto work = [&] {
        QELContext* own = nullptr;
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &own), kQELError_NoErr);
        for (int i = 0; i < 20; ++i) {
            void* out = nullptr;
            u32 length = 0;
            EventRecorder events;
            ASSERT_EQ(QELDecode(own, QELOInputBuffer(message.data(), static_cast<u32>(message.size())),
                                QELOKeyDBRef(db), events.Option(), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                                QELOLastOption),
                      kQELError_NoErr);
            EXPECT_EQ(std::string(static_cast<char*>(out), length), "shared");
            ASSERT_EQ(events.signatures.size(), 1u);
            EXPECT_EQ(events.signatures[0].verified, 1);
            QELFreeData(out);
        }
        QELFreeContext(own);
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
}

// What this process writes to its standard error while the object lives
// (the test's own process: a library may never do this to its host).
class CapturedStandardError {
public:
    CapturedStandardError()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        const int file = open(dir_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (saved_ >= 0 && file >= 0)
            dup2(file, 2);
        if (file >= 0)
            close(file);
    }
    ~CapturedStandardError() { Stop(); }
    // The lines written so far; standard error is the test's again.
    std::vector<std::string> Stop()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream in(dir_.File("stderr"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    qeltest::TempDir dir_;
    int saved_ = -1;
};

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Input the layer refuses itself never reaches librnp, so nothing at all is
// written; nor when ordinary keys are imported.
TEST_F(RobustnessTest, RefusedInputAndKeyImportsLeaveStandardErrorAlone)
{
    const std::string armored = Encode("hello", QELOEncryptToKeySet(set), QELOArmorOutput(1));
    const std::string binary = Encode("hello", QELOEncryptToKeySet(set));
    std::string wrongCRC = armored;
    wrongCRC[wrongCRC.find("\n=") + 2] ^= 0x01;
    std::string badBase64 = armored;
    badBase64[badBase64.find("\n\n") + 5] = '*';
    const std::string clear = Encode("signed\r\n", QELOClearSign(1), QELOSignWithKey(FirstKey(db), QELOLastOption));
    std::string clearWrongCRC = clear;
    clearWrongCRC[clearWrongCRC.rfind("\n=") + 2] ^= 0x01;
    const std::vector<std::pair<std::string, bool>> inputs = {
        {wrongCRC, true},
        {badBase64, true},
        {clearWrongCRC, true},
        {"-----BEGIN PGP MESSAGE-----\n\n!!!*\n-----END PGP MESSAGE-----\n", true},
        {binary.substr(0, binary.size() / 2), false},
        {std::string("\xc1\xff\x00\x00\x10\x00\x03\x01", 8), false},
        {"", false},
    };
    CapturedStandardError captured;
    for (const auto& [input, text] : inputs)
        EXPECT_NE(Decode(input, text), kQELError_NoErr);
    for (const char* name : {"alice.pub.asc", "bob.sec.asc", "erin.pub.asc", "dave.pub.asc"}) {
        QELKeyDB* imported = ImportFixture(context, name, true);
        EXPECT_NE(imported, nullptr) << name;
        QELFreeKeyDB(imported);
    }
    const std::vector<std::string> lines = captured.Stop();
    EXPECT_TRUE(lines.empty()) << Joined(lines);
}

// Hostile input that does reach librnp makes librnp print its diagnostics:
// librnp 0.16 has no switch for them (see docs/limits.md). The layer itself
// writes nothing: every line is librnp's own, "[function() ./src/...] ...".
TEST_F(RobustnessTest, OnlyLibrnpWritesToStandardError)
{
    const std::string text = Encode("one", QELOEncryptToKeySet(set), QELOArmorOutput(1)) +
                             Encode("two\r\n", QELOClearSign(1), QELOSignWithKey(FirstKey(db), QELOLastOption));
    const std::vector<std::string> fixtures{
        text,
        Encode("three", QELOEncryptToKeySet(set), QELOSignWithKey(FirstKey(db), QELOLastOption), QELOCompression(1)),
        Encode("four", QELODetachedSig(QELOLastOption), QELOSignWithKey(FirstKey(db), QELOLastOption)),
    };
    std::mt19937 random(7);
    CapturedStandardError captured;
    for (int i = 0; i < 600; ++i) {
        std::string input = fixtures[random() % fixtures.size()];
        input[random() % input.size()] ^= static_cast<char>(1u << (random() % 8));
        Decode(input, random() % 2 == 0);
    }
    const std::vector<std::string> lines = captured.Stop();
    // Only the start of a line is librnp's: the rest may be the input's own
    // bytes (CR, control characters) that librnp echoes.
    const std::regex librnp(R"(^\[[A-Za-z_0-9:~]+\(\) \./src/lib[a-z]*/[^\]]+:[0-9]+\] )");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_search(line, librnp)) << line;
}

}  // namespace
