// The readers of strings, literals and date-times, and the literal handler
// of line matches: Dovecot's recorded LIST, LSUB and STATUS lines read in
// both matcher forms, with each mailbox name as recorded and as a literal.
#include <gmock/gmock.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/match_callback.h"
#include "imap/session/readers.h"
#include "mailproxy/common/mail_match_read.h"
#include "server_fixture.h"

using namespace QELProxy;

namespace {

std::string ReadTranscript(const std::string& name)
{
    std::ifstream in(std::filesystem::path(QEL_TEST_DATA_DIR) / "imap" / name, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    // Recorded with either line end; the wire has CR LF.
    std::string wire;
    for (const char c : text) {
        if (c == '\n' && (wire.empty() || wire.back() != '\r'))
            wire += '\r';
        wire += c;
    }
    return wire;
}

// A recorded untagged line with a mailbox name, and the same line with the
// name sent as a literal.
struct NamedLine {
    std::string line;
    size_t nameStart = 0; // the name's first byte; a blank comes before it
    std::string token;    // the name as recorded
    std::string name;     // its value
    std::string rest;     // what follows the name

    std::string AsLiteral() const
    {
        return line.substr(0, nameStart) + "{" + std::to_string(name.size()) + "}\r\n" + name +
               rest;
    }
};

std::string Unquoted(const std::string& token)
{
    if (token.empty() || token.front() != '"')
        return token;
    std::string value;
    for (size_t i = 1; i + 1 < token.size(); ++i) {
        if (token[i] == '\\')
            ++i;
        value += token[i];
    }
    return value;
}

std::vector<NamedLine> NamedLines(const std::string& transcript)
{
    std::vector<NamedLine> found;
    size_t at = 0;
    while (at < transcript.size()) {
        const size_t end = transcript.find("\r\n", at) + 2;
        const std::string line = transcript.substr(at, end - at);
        at = end;
        NamedLine named;
        named.line = line;
        if (line.rfind("* STATUS ", 0) == 0) {
            named.nameStart = 9;
            named.rest = line.substr(line.rfind(" ("));
        } else if (line.rfind("* LIST ", 0) == 0 || line.rfind("* LSUB ", 0) == 0) {
            // The delimiter, a quoted byte or NIL, takes three bytes.
            named.nameStart = line.find(") ") + 2 + 3 + 1;
            named.rest = "\r\n";
        } else {
            continue;
        }
        named.token = line.substr(named.nameStart,
                                  line.size() - named.rest.size() - named.nameStart);
        named.name = Unquoted(named.token);
        found.push_back(named);
    }
    return found;
}

std::vector<NamedLine> RecordedNamedLines()
{
    std::vector<NamedLine> all;
    for (const char* file : {"018-list-all.server", "019-list-top.server",
                             "020-list-pattern.server", "021-lsub-all.server",
                             "022-status.server", "023-status-quoted-name.server"}) {
        const std::vector<NamedLine> lines = NamedLines(ReadTranscript(file));
        all.insert(all.end(), lines.begin(), lines.end());
    }
    return all;
}

// The handler as the line matcher calls it, with no arguments after it.
QELError CallHandler(void* source, QELRegMatch* pairs, u32 group,
                     QELProxyNewIMAP4MatchCallback* record, ...)
{
    va_list none;
    va_start(none, record);
    const QELError err =
        QELProxyNewIMAP4LiteralRegMatchHandler(source, 3, pairs, group, "h", none, record);
    va_end(none);
    return err;
}

class ReadersTest : public ServerSideTest {
protected:
    void TearDown() override
    {
        QELProxyLibSetEsotericOptions("less-regex=1");
        ServerSideTest::TearDown();
    }

    static void UseForm(bool lessRegex)
    {
        QELProxyLibSetEsotericOptions(lessRegex ? "less-regex=1" : "less-regex=0");
    }

    // A fresh session whose server has sent `bytes`, the cursor at `at`.
    void ServerAt(const std::string& bytes, size_t at)
    {
        Fresh();
        S().state = kIMAPState_Authenticated;
        peer->ServerSends(bytes);
        S().server.BufferLine();
        S().server.ReadBuffer()->cursor = at;
    }

    std::string AfterServerCursor()
    {
        const QELProxyData* w = S().server.ReadBuffer();
        return std::string(reinterpret_cast<const char*>(w->buffer + w->dataOffset) + w->cursor,
                           static_cast<size_t>(w->dataLength - w->cursor));
    }
};

TEST_F(ReadersTest, RecordedMailboxNamesReadAlikeInEveryFormAndSpelling)
{
    const std::vector<NamedLine> lines = RecordedNamedLines();
    ASSERT_GE(lines.size(), 10u);
    std::vector<std::string> names;
    for (const NamedLine& n : lines)
        names.push_back(n.name);
    // Atoms, quoted strings and a quoted string with escapes are all there.
    EXPECT_THAT(names, testing::IsSupersetOf({"INBOX", "Sent Items", "Say \"hi\""}));

    for (const bool lessRegex : {false, true}) {
        UseForm(lessRegex);
        for (const NamedLine& n : lines) {
            for (const bool asLiteral : {false, true}) {
                SCOPED_TRACE(testing::Message() << "less-regex " << lessRegex << ", literal "
                                                << asLiteral << ": " << n.line);
                const std::string line = asLiteral ? n.AsLiteral() : n.line;
                const bool isQuoted = !asLiteral && n.token.front() == '"';
                const std::string expected = asLiteral ? n.name : n.token;

                ServerAt(line, n.nameStart - 1);
                QELProxyMailMatch out{};
                u8 quoted = 9;
                ASSERT_EQ(QELProxyNewIMAP4ReadAtomQuotedLiteral(own, 3, &gSpaceAStringRegEx, &out,
                                                                &quoted),
                          kQELError_NoErr);
                EXPECT_EQ(AsString(out), expected);
                EXPECT_EQ(quoted, isQuoted ? 1 : 0);
                EXPECT_EQ(AfterServerCursor(), n.rest);

                // A string reader takes no atom: that reads as an empty value.
                ServerAt(line, n.nameStart - 1);
                quoted = 9;
                ASSERT_EQ(sReadQuotedLiteral(own, 3, &gSpaceStringRegEx, &out, &quoted),
                          kQELError_NoErr);
                const bool atom = !asLiteral && !isQuoted;
                EXPECT_EQ(AsString(out), atom ? "" : expected);
                EXPECT_EQ(quoted, isQuoted ? 1 : 0);
                EXPECT_EQ(AfterServerCursor(), atom ? n.token + n.rest : n.rest);
            }
        }
    }
}

TEST_F(ReadersTest, RecordedListingsWithLiteralNamesReachTheClientWhole)
{
    for (const char* file : {"018-list-all.server", "021-lsub-all.server", "022-status.server",
                             "023-status-quoted-name.server"}) {
        const std::string recorded = ReadTranscript(file);
        const std::string tag = recorded.substr(recorded.rfind("\r\n", recorded.size() - 3) + 2,
                                                4);
        std::string literals;
        std::string untagged;
        for (const NamedLine& n : NamedLines(recorded)) {
            literals += n.AsLiteral();
            untagged += n.line;
        }
        const std::string tagged = recorded.substr(untagged.size());
        for (const std::string& form : {recorded, literals + tagged}) {
            SCOPED_TRACE(file + std::string(": ") + form);
            Fresh();
            S().state = kIMAPState_Authenticated;
            peer->ServerSends(form);
            EResponseType type = kIMAPResponse_Other;
            S().ReadUntilTaggedReply(tag, false, true, type, nullptr, IMAPProxy::kConsumeNone,
                                     IMAPProxy::kBlockingRead);
            S().client.Flush();
            EXPECT_EQ(type, kIMAPResponse_OK);
            EXPECT_EQ(peer->ClientReceived(), form.substr(0, form.size() - tagged.size()));
        }
    }
}

TEST_F(ReadersTest, ListingsThatCannotBeReadNeverReachTheClient)
{
    struct Case {
        const char* server;
        bool ends;
    } const cases[] = {
        // A name longer than the server window: its bytes cannot be skipped.
        {"* LIST () \".\" {5000}\r\n", true},
        {"* STATUS {5000}\r\n", true},
        // Malformed rests are refused as they stand.
        {"* STATUS INBOX MESSAGES 3\r\n", false},
        {"* LIST (\\Noselect) \".\"\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        Fresh();
        S().state = kIMAPState_Authenticated;
        M().serverData->maxBufferSize = 4096;
        peer->ServerSends(c.server);
        EResponseType type = kIMAPResponse_Other;
        QELError code = kQELError_NoErr;
        try {
            S().ReadUntilTaggedReply("t1", false, true, type, nullptr, IMAPProxy::kConsumeNone,
                                     IMAPProxy::kBlockingRead);
        } catch (const QELException& e) {
            code = e.code();
        }
        S().client.Flush();
        EXPECT_EQ(code, c.ends ? kQELError_BufferTooSmall : kQELError_MatchNotFound);
        EXPECT_EQ(S().state == kIMAPState_Ended, c.ends);
        EXPECT_EQ(peer->ClientReceived(), "");
    }
}

// A client literal relayed behind the server's own continuation request.
TEST_F(ReadersTest, ClientLiteralWaitsForTheServersGoAhead)
{
    struct Case {
        const char* client;
        const char* server;
        QELError result;
        const char* toClient;
        const char* toServer;
        const char* afterLiteral;
    } const cases[] = {
        {"{5}\r\nhello rest\r\n", "+ go ahead\r\n", kQELError_NoErr, "+ go ahead\r\n", "hello",
         " rest\r\n"},
        {"{0}\r\n\r\n", "* 3 EXISTS\r\n+ ok\r\n", kQELError_NoErr, "* 3 EXISTS\r\n+ ok\r\n", "",
         "\r\n"},
        // The server refused it: its reply goes to the client, nothing of the
        // client's bytes to the server.
        {"{5}\r\nhello\r\n", "A1 NO too big\r\n", kQELError_BadServerReply,
         "A1 NO too big\r\n", "", "hello\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        Fresh();
        S().state = kIMAPState_Authenticated;
        peer->ClientSends(c.client);
        peer->ServerSends(c.server);
        QELProxyMailMatch data{};
        QELProxyNewIMAP4MatchCallback literal{};
        QELProxyNewIMAP4MatchCallbackInit(&literal, &QELProxyNewIMAP4LiteralRegMatchHandler, own,
                                          1, "A1", 2, 1, &data);
        EXPECT_EQ(QELProxyMailMatchReadLine(&M(), 1, &gAStringRegEx, 0, "%5h", &literal),
                  c.result);
        S().client.Flush();
        S().server.Flush();
        EXPECT_EQ(peer->ClientReceived(), c.toClient);
        EXPECT_EQ(peer->ServerReceived(), c.toServer);
        if (c.result == kQELError_NoErr) {
            EXPECT_EQ(AsString(data), c.toServer);
            EXPECT_EQ(data.group, 5u);
            const QELProxyData* w = M().clientData;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(w->buffer + w->dataOffset) +
                                      w->cursor,
                                  static_cast<size_t>(w->dataLength - w->cursor)),
                      c.afterLiteral);
        }
        EXPECT_NE(S().state, kIMAPState_Ended);
    }
}

TEST_F(ReadersTest, ClientLiteralBeyondTheWindowEndsTheSessionUnanswered)
{
    S().state = kIMAPState_Authenticated;
    M().clientData->maxBufferSize = 4096;
    peer->ClientSends("{5000}\r\n");
    peer->ServerSends("+ go ahead\r\n");
    QELProxyNewIMAP4MatchCallback literal{};
    QELProxyNewIMAP4MatchCallbackInit(&literal, &QELProxyNewIMAP4LiteralRegMatchHandler, own, 1,
                                      "A1", 2, 1, nullptr);
    EXPECT_EQ(QELProxyMailMatchReadLine(&M(), 1, &gAStringRegEx, 0, "%5h", &literal),
              kQELError_BufferTooSmall);
    S().client.Flush();
    EXPECT_EQ(S().state, kIMAPState_Ended);
    EXPECT_EQ(peer->ClientReceived(), "");
}

TEST_F(ReadersTest, HandlerIgnoresAbsentGroupsAndRefusesOnesInsideTheMatch)
{
    S().state = kIMAPState_Authenticated;
    peer->ServerSends("abc {3}\r\nxyz\r\n");
    S().server.BufferLine();
    QELProxyNewIMAP4MatchCallback literal{};
    QELProxyNewIMAP4MatchCallbackInit(&literal, &QELProxyNewIMAP4LiteralRegMatchHandler, own, 3,
                                      nullptr, 0, 0, nullptr);
    QELRegMatch pairs[3] = {{0, 9}, {-1, -1}, {4, 7}};
    const auto call = [&](u32 group) { return CallHandler(M().serverData, pairs, group, &literal); };
    EXPECT_EQ(call(1), kQELError_NoErr);
    EXPECT_EQ(call(2), kQELError_BadParameters);
    pairs[2] = {4, 9};
    EXPECT_EQ(call(2), kQELError_NoErr);
    EXPECT_EQ(pairs[0].end, 12);
}

TEST_F(ReadersTest, DateTimeReadsAlikeOnBothSidesInBothForms)
{
    struct Case {
        const char* bytes;
        QELError result;
        const char* read;
    } const cases[] = {
        {" \"17-Jul-1996 02:44:25 -0700\" x\r\n", kQELError_NoErr,
         " \"17-Jul-1996 02:44:25 -0700\""},
        {" \" 7-Jul-1996 02:44:25 +0100\"\r\n", kQELError_NoErr, " \" 7-Jul-1996 02:44:25 +0100\""},
        {" \"17-Jux-1996 02:44:25 -0700\"\r\n", kQELError_MatchNotFound, ""},
        {"\"17-Jul-1996 02:44:25 -0700\"\r\n", kQELError_MatchNotFound, ""},
    };
    for (const bool lessRegex : {false, true}) {
        UseForm(lessRegex);
        for (const u8 side : {u8{1}, u8{3}}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "less-regex " << lessRegex << ", side "
                                                << int(side) << ": " << c.bytes);
                Fresh();
                if (side == 1)
                    peer->ClientSends(c.bytes);
                else
                    peer->ServerSends(c.bytes);
                QELProxyMailMatch out{};
                EXPECT_EQ(QELProxyNewIMAP4ReadSpaceDateTime(own, side, &out), c.result);
                if (c.result == kQELError_NoErr) {
                    EXPECT_EQ(AsString(out), c.read);
                }
            }
        }
    }
    UseForm(true);
    EXPECT_EQ(QELProxyNewIMAP4ReadSpaceDateTime(own, 2, nullptr), kQELError_BadParameters);
}

TEST_F(ReadersTest, AnnouncedCountsOutside31BitsAreRefused)
{
    for (const char* header : {"{2147483647}\r\n", "{4294967296}\r\n"}) {
        SCOPED_TRACE(header);
        for (const u8 side : {u8{1}, u8{3}}) {
            Fresh();
            if (side == 1)
                peer->ClientSends(header);
            else
                peer->ServerSends(header);
            QELProxyMailMatch out{};
            u8 quoted = 0;
            EXPECT_EQ(sReadQuotedLiteral(own, side, &gStringRegEx, &out, &quoted),
                      kQELError_MatchNotFound);
            // Nothing invites the client; the server's stream is lost.
            EXPECT_EQ(peer->ClientReceived(), "");
            EXPECT_EQ(S().state == kIMAPState_Ended, side == 3);
        }
    }
}

} // namespace
