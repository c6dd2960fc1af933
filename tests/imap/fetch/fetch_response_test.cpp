// Which server FETCH responses the client sees as they came, which it sees
// as the proxy's own answer from the decrypted message, and what each one
// teaches the mailbox shadow.
#include <gmock/gmock.h>

#include <string>

#include "fetch_response_fixture.h"
#include "imap/fetch/bs_padding.h"
#include "mailproxy/imapwire/imap_wire.h"

using namespace QELProxy;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::string Structure(QELContext* sdk, const std::string& message)
{
    return QELIMAPWireMessageBodyStructure(sdk, reinterpret_cast<const u8*>(message.data()),
                                           static_cast<u32>(message.size()), nullptr);
}

std::string Padded(const std::string& structure)
{
    unsigned char* out = nullptr;
    size_t length = 0;
    EXPECT_EQ(QELProxyPadBodystructure(reinterpret_cast<const unsigned char*>(structure.data()),
                                       structure.size(), &out, &length),
              kQELError_NoErr);
    std::string padded(reinterpret_cast<const char*>(out), length);
    std::free(out);
    return padded;
}

TEST_F(FetchResponseTest, AnswersFromTheCacheInTheClientsTerms)
{
    const std::string message = Decrypted(10000);
    CacheDecrypted(5, message);
    const std::string structure = Structure(M().header.sdkContext, message);
    ASSERT_FALSE(structure.empty());
    struct Row {
        const char* fetch;
        std::vector<u32> members;
        const char* server; // the response for message 5
        std::string client;
    } const rows[] = {
        // Padded size, in the writer's order, whatever the server's order.
        {"5 (FLAGS RFC822.SIZE)", {5}, "* 5 FETCH (FLAGS (\\Seen) UID 50)\r\n",
         "* 5 FETCH (UID 50 FLAGS (\\Seen) RFC822.SIZE 34096)\r\n"},
        // A client that reads the whole message is told its real size.
        {"5 (FLAGS RFC822.SIZE BODY[])", {5}, "* 5 FETCH (UID 50 FLAGS (\\Seen))\r\n",
         "* 5 FETCH (UID 50 FLAGS (\\Seen) RFC822.SIZE 10000 BODY[] " + Literal(message) +
             ")\r\n"},
        {"5 BODY.PEEK[HEADER.FIELDS (Subject)]", {5}, "* 5 FETCH (UID 50)\r\n",
         "* 5 FETCH (UID 50 BODY[HEADER.FIELDS (Subject)] " +
             Literal("Subject: Secret plan\r\n\r\n") + ")\r\n"},
        // Names echoed through the string writer.
        {"5 BODY.PEEK[HEADER.FIELDS (\"Sub\\\"ject\" X)]", {5}, "* 5 FETCH (UID 50)\r\n",
         "* 5 FETCH (UID 50 BODY[HEADER.FIELDS (\"Sub\\\"ject\" X)] " + Literal("\r\n") +
             ")\r\n"},
        // No ENVELOPE from the server: none in the answer.
        {"5 (ENVELOPE BODYSTRUCTURE)", {5}, "* 5 FETCH (UID 50)\r\n",
         "* 5 FETCH (UID 50 BODYSTRUCTURE " + structure + ")\r\n"},
        // Padded structures only when more than one message is asked.
        {"4:5 BODYSTRUCTURE", {5}, "* 5 FETCH (UID 50)\r\n",
         "* 5 FETCH (UID 50 BODYSTRUCTURE " + Padded(structure) + ")\r\n"},
        {"5 (UID RFC822.HEADER)", {5}, "* 5 FETCH (UID 50)\r\n",
         "* 5 FETCH (UID 50 RFC822.HEADER " +
             Literal(message.substr(0, message.find("\r\n\r\n") + 4)) + ")\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fetch);
        ClientFetch(row.fetch, row.members);
        EXPECT_EQ(Deliver(row.server), row.client);
        EXPECT_THAT(Left(), IsEmpty());
    }
}

TEST_F(FetchResponseTest, RelaysWhatAnswersNoMessageOfTheFetch)
{
    CacheDecrypted(5, Decrypted(2000));
    Box().SetQELEncoded(4, false);
    struct Row {
        const char* server;
        bool needsSection;
        std::vector<u32> left;
    } const rows[] = {
        // An unsolicited flag update of a message the FETCH does not ask.
        {"* 3 FETCH (FLAGS (\\Seen))\r\n", false, {4, 5}},
        // A plain message's own response: relayed, and answered.
        {"* 4 FETCH (UID 40 FLAGS ())\r\n", false, {5}},
        // A flag update of an asked message before its real response.
        {"* 5 FETCH (FLAGS (\\Seen))\r\n", false, {4, 5}},
        {"* 5 FETCH (UID 50 FLAGS (\\Seen))\r\n", true, {4, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.server);
        ClientFetch("4:5 FLAGS", {4, 5}, row.needsSection);
        EXPECT_EQ(Deliver(row.server), row.server);
        EXPECT_EQ(Left(), row.left);
    }
}

TEST_F(FetchResponseTest, FlagUpdateBeforeTheWholeMessageAnswersNothing)
{
    const std::string message = Decrypted(3000);
    CacheDecrypted(5, message);
    ClientFetch("5 (FLAGS BODY[])", {5}, true);
    // The server's BODY[] bytes are the encrypted message; the client gets
    // the flag update as it came, then the decrypted answer.
    const std::string encrypted = "Subject: x\r\n\r\n-----BEGIN PGP MESSAGE-----\r\n";
    EXPECT_EQ(Deliver("* 5 FETCH (FLAGS (\\Seen))\r\n"
                      "* 5 FETCH (UID 50 FLAGS (\\Seen \\Flagged) BODY[] " +
                      Literal(encrypted) + ")\r\n"),
              "* 5 FETCH (FLAGS (\\Seen))\r\n"
              "* 5 FETCH (UID 50 FLAGS (\\Seen \\Flagged) BODY[] " +
                  Literal(message) + ")\r\n");
    EXPECT_THAT(Left(), IsEmpty());
}

TEST_F(FetchResponseTest, InternalFetchTeachesTheShadowAndShowsOnlyFlags)
{
    S().internalFETCHRunning = 1;
    EXPECT_EQ(Deliver("* 2 FETCH (UID 20 RFC822.SIZE 77)\r\n"), "");
    EXPECT_EQ(Box().GetMessageSize(2), 77u);
    EXPECT_EQ(Deliver("* 3 FETCH (UID 30 RFC822.SIZE 78 FLAGS (\\Seen))\r\n"),
              "* 3 FETCH (UID 30 RFC822.SIZE 78 FLAGS (\\Seen))\r\n");
    S().internalFETCHRunning = 0;
}

TEST_F(FetchResponseTest, ServerStructureFindsEncryptedMessagesDuringTheSearch)
{
    // The proxy's own FETCH of structures keeps only the messages whose
    // structure names an encrypted attachment.
    S().internalFETCHRunning = 1;
    S().currentFetchSet = std::make_shared<IDSetTree>();
    S().currentFetchSet->Insert(2);
    S().currentFetchSet->Insert(3);
    EXPECT_EQ(Deliver("* 2 FETCH (UID 20 BODYSTRUCTURE (\"APPLICATION\" \"OCTET-STREAM\" "
                      "(\"NAME\" \"report.gpg\") NIL NIL \"BASE64\" 100 NIL NIL NIL NIL))\r\n"
                      "* 3 FETCH (UID 30 BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL "
                      "\"7BIT\" 10 1 NIL NIL NIL NIL))\r\n"),
              "");
    EXPECT_THAT(Left(), ElementsAre(2u));
    EXPECT_EQ(Box().GetMessageStatusByIndex(2), IMAPMailbox::kStatusEncoded);
    EXPECT_EQ(Box().GetMessageStatusByIndex(3), IMAPMailbox::kStatusPlain);
    S().internalFETCHRunning = 0;
}

TEST_F(FetchResponseTest, WithoutShadowOrCacheResponsesGoOnWhole)
{
    const std::string update = "* 2 FETCH (FLAGS (\\Seen) BODY[] {5}\r\nhello)\r\n";
    S().UnselectMailbox();
    EXPECT_EQ(Deliver(update), update);

    // A proxy-disabled shadow whose mailbox could not be bound to a cache
    // (the server named no UIDVALIDITY).
    Login();
    S().processingOff = 1;
    S().PreselectMailbox();
    S().existsCount = 6;
    Box().SetCount(6);
    Box().SetName("INBOX");
    Box().DoneSelecting();
    S().SelectMailbox();
    base = peer->ClientReceived().size();
    ASSERT_FALSE(Box().IsCacheValid());
    const std::string flags = "* 3 FETCH (UID 30 FLAGS (\\Deleted))\r\n";
    EXPECT_EQ(Deliver(flags), flags);
}

TEST_F(FetchResponseTest, ContradictingUIDSendsNothingCached)
{
    CacheDecrypted(5, Decrypted(1000, "Only for UID 50"));
    ClientFetch("5 BODY[]", {5}, true);
    EXPECT_EQ(CodeOf([&] { Deliver("* 5 FETCH (UID 51 BODY[] {3}\r\nabc)\r\n"); }),
              kQELError_BadParameters);
    S().client.Flush();
    EXPECT_EQ(Received().find("Only for UID 50"), std::string::npos);
    EXPECT_THAT(Left(), ElementsAre(5u));
}

TEST_F(FetchResponseTest, WriterFailureQueuesNothingAndKeepsTheMessage)
{
    CacheDecrypted(5, Decrypted(1000));
    ClientFetch("5 (FLAGS BODY[])", {5});
    gFetchReplyResult = kQELError_OutOfMemory;
    EXPECT_EQ(CodeOf([&] { Deliver("* 5 FETCH (UID 50 FLAGS (\\Seen))\r\n"); }),
              kQELError_OutOfMemory);
    S().client.Flush();
    EXPECT_EQ(Received(), "");
    EXPECT_THAT(Left(), ElementsAre(5u));
}

TEST_F(FetchResponseTest, ItemsTheProxyCannotReadGoOnUnanswered)
{
    CacheDecrypted(5, Decrypted(1000));
    Box().SetQELEncoded(4, false);
    ClientFetch("4:5 FLAGS", {4, 5});
    // Relayed for a plain message; withheld for an encrypted one.
    EXPECT_EQ(Deliver("* 4 FETCH (UID 40 X-GM-LABELS (a) FLAGS ())\r\n"),
              "* 4 FETCH (UID 40 X-GM-LABELS (a) FLAGS ())\r\n");
    EXPECT_EQ(Deliver("* 5 FETCH (UID 50 X-GM-LABELS (a) FLAGS ())\r\n"), "");
    EXPECT_THAT(Left(), ElementsAre(4u, 5u));
    // Whatever ends the items, a literal the rest of the line announces goes
    // with it: a client must never read the next response as its data.
    const std::string odd = "* 3 FETCH (UID 30\tX {3}\r\nabc)\r\n";
    EXPECT_EQ(Deliver(odd + "* 3 FETCH (FLAGS ())\r\n"), odd + "* 3 FETCH (FLAGS ())\r\n");
}

} // namespace
