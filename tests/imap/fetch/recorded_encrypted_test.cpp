// The body walker over Dovecot's recorded BODY and BODYSTRUCTURE items for
// encrypted and signed messages (see the integration test that records
// them): each item walks to its end in both forms, and the attachment flag
// is set exactly for the messages that name a .asc, .gpg, .sig or .qel
// attachment, BODY seeing only "name" parameters and BODYSTRUCTURE the
// disposition's "filename" too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "imap/fetch/structure_walkers.h"
#include "imap/session/server_fixture.h"

namespace {

class RecordedEncryptedStructures : public ServerSideTest {
protected:
    void TearDown() override
    {
        QELProxyLibSetEsotericOptions("less-regex=1");
        ServerSideTest::TearDown();
    }
};

TEST_F(RecordedEncryptedStructures, AttachmentFlagFollowsTheNames)
{
    struct Want {
        bool body;
        bool bodystructure;
    };
    const std::map<std::string, Want> want = {
        {"01-openpgp-mime-encrypted.eml", {true, true}},
        {"02-openpgp-mime-signed.eml", {true, true}},
        {"03-smime-encrypted.eml", {false, false}},
        {"04-smime-signed.eml", {false, false}},
        {"05-armored-inline.eml", {false, false}},
        {"06-gpg-named.eml", {true, true}},
        {"07-sig-filename-only.eml", {false, true}},
        {"08-forwarded-qel.eml", {true, true}},
        {"09-near-misses.eml", {false, false}},
    };
    std::ifstream in(std::filesystem::path(QEL_TEST_DATA_DIR) / "imap" /
                         "encrypted-structures.txt",
                     std::ios::binary);
    ASSERT_TRUE(in.good());
    std::map<std::string, int> seen;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string file, kind;
        words >> file >> kind;
        std::string item;
        std::getline(words, item);
        SCOPED_TRACE(file + " " + kind);
        ASSERT_TRUE(want.count(file) == 1);
        ASSERT_TRUE(kind == "BODY" || kind == "BODYSTRUCTURE");
        const bool extended = kind == "BODYSTRUCTURE";
        ++seen[file];
        // `item` starts with the blank after the item's name.
        ASSERT_FALSE(item.empty());
        item = item.substr(1) + ")\r\n";
        u64 ends[2] = {};
        for (bool lessRegex : {false, true}) {
            QELProxyLibSetEsotericOptions(lessRegex ? "less-regex=1" : "less-regex=0");
            Fresh();
            peer->ServerSends(item);
            u8 encoded = 0;
            ASSERT_EQ(QELProxyIMAP4MatchBodyMsgAtt(own, extended, &encoded), kQELError_NoErr)
                << lessRegex;
            const Want& w = want.at(file);
            EXPECT_EQ(encoded != 0, extended ? w.bodystructure : w.body) << lessRegex;
            const QELProxyData* window = M().serverData;
            ends[lessRegex] = window->cursor;
            EXPECT_EQ(window->dataLength - window->cursor, 3u) << lessRegex;
        }
        EXPECT_EQ(ends[0], ends[1]);
    }
    EXPECT_EQ(seen.size(), want.size());
    for (const auto& [file, count] : seen)
        EXPECT_EQ(count, 2) << file;
}

} // namespace
