// The FETCH reader and the structure walkers over what Dovecot sent and was
// sent in the recorded transcripts (a bare LF read as CR LF; no recorded
// literal holds a line end).
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fetch_mailbox_fake.h"
#include "imap/fetch/fetch_command_info.h"
#include "imap/fetch/structure_walkers.h"
#include "imap/frame/exception.h"
#include "imap/session/server_fixture.h"

using namespace QELProxy;

namespace {

std::filesystem::path Folder()
{
    return std::filesystem::path(QEL_TEST_DATA_DIR) / "imap";
}

std::string Wire(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string out;
    for (char c : bytes.str()) {
        if (c == '\n' && (out.empty() || out.back() != '\r'))
            out += '\r';
        out += c;
    }
    return out;
}

// The untagged responses of a server transcript, each from its "* " to the
// CR LF before the next line that starts a response.
std::vector<std::string> Responses(const std::string& wire)
{
    // The tagged completion is the last line.
    const size_t tagged = wire.rfind("\r\nA");
    const size_t end = tagged == std::string::npos ? 0 : tagged + 2;
    std::vector<std::string> out;
    size_t at = 0;
    while (at < end && wire.compare(at, 2, "* ") == 0) {
        const size_t next = std::min(wire.find("\r\n* ", at), end - 2);
        out.push_back(wire.substr(at, next + 2 - at));
        at = next + 2;
    }
    return out;
}

std::vector<std::filesystem::path> Transcripts(const std::string& extension)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class RecordedDovecot : public ServerSideTest {
protected:
    void TearDown() override
    {
        QELProxyLibSetEsotericOptions("less-regex=1");
        ServerSideTest::TearDown();
    }
};

// Every recorded FETCH and UID FETCH line reads into the messages Dovecot
// answered for, over the mailbox its UID FETCH 1:* showed; the one line
// Dovecot refused is refused here too.
TEST_F(RecordedDovecot, FetchLinesNameTheMessagesDovecotAnswered)
{
    std::vector<u32> uids;
    const std::regex uidLine(R"(^\* (\d+) FETCH \(UID (\d+) )");
    for (const std::string& r : Responses(Wire(Folder() / "045-uid-fetch.server"))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r, m, uidLine)) << r;
        ASSERT_EQ(std::stoul(m[1]), uids.size() + 1);
        uids.push_back(static_cast<u32>(std::stoul(m[2])));
    }
    ASSERT_FALSE(uids.empty());

    const std::regex command(R"(^A\d+ (UID )?FETCH)", std::regex::icase);
    const std::regex answered(R"(^\* (\d+) FETCH )");
    size_t lines = 0;
    for (const auto& client : Transcripts(".client")) {
        const std::string line = Wire(client);
        std::smatch m;
        if (!std::regex_search(line, m, command))
            continue;
        SCOPED_TRACE(line);
        ++lines;
        std::filesystem::path server = client;
        server.replace_extension(".server");
        const std::string answer = Wire(server);
        std::set<u32> want;
        for (const std::string& r : Responses(answer))
            if (std::smatch n; std::regex_search(r, n, answered))
                want.insert(static_cast<u32>(std::stoul(n[1])));

        Fresh();
        peer->ClientSends(line.substr(static_cast<size_t>(m.length())));
        FakeFetchMailbox mailbox(uids);
        const bool refused = answer.find(" BAD ") != std::string::npos;
        if (refused) {
            EXPECT_THROW(QELProxyNewIMAP4FetchCommandInfo(*own, mailbox, m[1].matched),
                         QELMatchNotFoundException);
            continue;
        }
        const QELProxyNewIMAP4FetchCommandInfo info(*own, mailbox, m[1].matched);
        std::set<u32> got;
        info.messageSet->Traverse(
            [](uint32_t* cell, void* arg) {
                static_cast<std::set<u32>*>(arg)->insert(*cell);
                return true;
            },
            &got);
        EXPECT_EQ(got, want);
    }
    EXPECT_GE(lines, 15u);
}

// Dovecot's answers over a mailbox of 300 messages with expunged gaps (see
// the integration test that records them): each UID FETCH set reads into
// the sequence numbers Dovecot answered for.
TEST_F(RecordedDovecot, UIDSetsMapAsDovecotMapsThem)
{
    std::ifstream in(Folder() / "uidmap.txt", std::ios::binary);
    std::vector<u32> uids;
    size_t sets = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "search") {
            for (u32 uid = 0; words >> uid;)
                uids.push_back(uid);
            continue;
        }
        ASSERT_EQ(kind, "fetch");
        ASSERT_FALSE(uids.empty());
        std::string set;
        words >> set;
        std::vector<u32> want;
        for (u32 n = 0; words >> n;)
            want.push_back(n);
        std::sort(want.begin(), want.end());
        SCOPED_TRACE(set);
        ++sets;
        Fresh();
        peer->ClientSends(" " + set + " (UID)\r\n");
        FakeFetchMailbox mailbox(uids);
        const QELProxyNewIMAP4FetchCommandInfo info(*own, mailbox, true);
        std::vector<u32> got;
        info.messageSet->Traverse(
            [](uint32_t* cell, void* arg) {
                static_cast<std::vector<u32>*>(arg)->push_back(*cell);
                return true;
            },
            &got);
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(uids.size(), 232u);
    EXPECT_GE(sets, 20u);
}

// Dovecot's ENVELOPE, BODY and BODYSTRUCTURE items (literals, escaped
// quotes, 8-bit names, groups, nested multiparts and a forward) walk to the
// item's end in both forms; none names an encrypted attachment.
TEST_F(RecordedDovecot, StructureItemsWalkToTheirEndInBothForms)
{
    struct Source {
        const char* file;
        const char* item; // the item's name and what the walker leaves to its caller
        bool envelope;
        bool extended;
    } const sources[] = {
        {"042-fetch-envelope.server", "ENVELOPE", true, false},
        {"043-fetch-body.server", "BODY ", false, false},
        {"044-fetch-bodystructure.server", "BODYSTRUCTURE ", false, true},
    };
    size_t items = 0;
    for (const Source& source : sources) {
        for (const std::string& response : Responses(Wire(Folder() / source.file))) {
            const size_t at = response.find(source.item);
            ASSERT_NE(at, std::string::npos) << response;
            const std::string item = response.substr(at + std::strlen(source.item));
            SCOPED_TRACE(item);
            ++items;
            u64 ends[2] = {};
            for (bool lessRegex : {false, true}) {
                QELProxyLibSetEsotericOptions(lessRegex ? "less-regex=1" : "less-regex=0");
                Fresh();
                peer->ServerSends(item);
                u8 encoded = 0;
                const QELError err = source.envelope
                                         ? QELProxyNewIMAP4MatchEnvelopeMsgAtt(own)
                                         : QELProxyIMAP4MatchBodyMsgAtt(own, source.extended,
                                                                        &encoded);
                ASSERT_EQ(err, kQELError_NoErr) << lessRegex;
                EXPECT_EQ(encoded, 0);
                const QELProxyData* w = M().serverData;
                ends[lessRegex] = w->cursor;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(w->buffer + w->dataOffset +
                                                                    w->cursor),
                                      static_cast<size_t>(w->dataLength - w->cursor)),
                          ")\r\n");
            }
            EXPECT_EQ(ends[0], ends[1]);
        }
    }
    EXPECT_EQ(items, 18u);
}

} // namespace
