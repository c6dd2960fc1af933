// Dovecot's recorded answer to LOGIN read by the response reader: its
// capability list, untagged as recorded or as the tagged reply's code, never
// reaches the client, and the session learns what the server offers from it.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "server_fixture.h"

using namespace QELProxy;

namespace {

// The recorded bytes with CR LF line ends.
std::string Recorded(const std::string& name)
{
    std::ifstream in(std::filesystem::path(QEL_TEST_DATA_DIR) / "imap" / name, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::string wire;
    for (const char c : text) {
        if (c == '\n' && (wire.empty() || wire.back() != '\r'))
            wire += '\r';
        wire += c;
    }
    return wire;
}

class RecordedLoginTest : public ServerSideTest {
protected:
    void TearDown() override
    {
        QELProxyLibSetEsotericOptions("disable-idle=0");
        ServerSideTest::TearDown();
    }
};

TEST_F(RecordedLoginTest, DovecotsCapabilitiesNeverReachTheClient)
{
    const std::string recorded = Recorded("002-login.server");
    const std::string untagged = recorded.substr(0, recorded.find("\r\n") + 2);
    ASSERT_EQ(untagged.rfind("* CAPABILITY IMAP4rev1 ", 0), 0u) << recorded;
    ASSERT_NE(untagged.find(" LITERAL+"), std::string::npos);
    const std::string list = untagged.substr(2, untagged.size() - 4);
    const std::string tagged = recorded.substr(untagged.size());
    ASSERT_EQ(tagged, "A002 OK Logged in\r\n");

    struct Form {
        std::string server;
        std::string client;
    } const forms[] = {
        // As recorded: the list comes untagged before the reply.
        {recorded, tagged},
        // The list as the reply's code: masked byte for byte.
        {"A002 OK [" + list + "] Logged in\r\n",
         "A002 OK [" + std::string(list.size(), 'X') + "] Logged in\r\n"},
    };
    for (const Form& form : forms) {
        for (const bool disableIdle : {false, true}) {
            SCOPED_TRACE(testing::Message() << "disable-idle " << disableIdle << ": "
                                            << form.server);
            Fresh();
            QELProxyLibSetEsotericOptions(disableIdle ? "disable-idle=1" : "disable-idle=0");
            S().state = kIMAPState_NotAuthenticated;
            peer->ServerSends(form.server);
            EResponseType type = kIMAPResponse_Other;
            S().ReadUntilTaggedReply("A002", true, false, type, nullptr,
                                     IMAPProxy::kConsumeNone, IMAPProxy::kBlockingRead);
            S().client.Flush();
            EXPECT_EQ(type, kIMAPResponse_OK);
            EXPECT_EQ(peer->ClientReceived(), form.client);
            EXPECT_EQ(S().serverHasIDLE, disableIdle ? 0 : 1);
            EXPECT_EQ(S().serverHasSTARTTLS, 0);
            EXPECT_EQ(S().serverHasAuthPLAIN, 0);
        }
    }
}

} // namespace
