// The mail layer in the debug journal: the dumper of captured logins and the
// mail library's dumpers registered in either order both reach the dump of a
// connection's events, and the TLS setters leave their note.
#include <gtest/gtest.h>

#include "QELdyndebug.h"
#include "core/journal/journal.h"
#include "core/journal/journal_link.h"
#include "core/journal_recorder.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/mail_fixture.h"

namespace {

using qeltest::HostedContext;

enum class Order { AuthenticationFirst, MailLibraryFirst };

// What a login dumper registers: identities only.
u64 LoginDumper(u64 parent, u8 mechanism, struct QELProxyIMAP4AuthenticationData*)
{
    const u64 node = QELDBG_NewNode("test-login", parent);
    QELDBG_SetInteger(node, "mechanism", mechanism);
    QELDBG_EndNode(node);
    return node;
}

class MailJournal : public MailLayerTest, public ::testing::WithParamInterface<Order> {
protected:
    void SetUp() override
    {
        mailDumpers = QELProxyMailJournalDumpersPeek();
        loginDumper = QELProxyMailAuthenticationDumperPeek();
        ASSERT_NE(mailDumpers, nullptr); // the mail library registered while loading
        QELProxyRegisterMailJournalDumpers(nullptr);
        QELProxyRegisterMailAuthenticationDumper(nullptr);
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
        MailLayerTest::SetUp();
        ASSERT_TRUE(recorder.Attach());
    }
    void TearDown() override
    {
        MailLayerTest::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
        QELProxyRegisterMailJournalDumpers(mailDumpers);
        QELProxyRegisterMailAuthenticationDumper(loginDumper);
    }
    QELError Raise(QELProxyContextRef context, QELProxyEvent& event)
    {
        event.context = context;
        QELProxyJournalPush(context->journalNode);
        const QELError err =
            QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
        QELProxyJournalPop();
        return err;
    }

    const QELProxyMailJournalDumpers* mailDumpers = nullptr;
    QELProxyMailAuthenticationDumper loginDumper = nullptr;
    JournalRecorder recorder;
};

TEST_P(MailJournal, BothDumpersReachTheDump)
{
    if (GetParam() == Order::AuthenticationFirst) {
        QELProxyRegisterMailAuthenticationDumper(&LoginDumper);
        QELProxyRegisterMailJournalDumpers(mailDumpers);
    } else {
        QELProxyRegisterMailJournalDumpers(mailDumpers);
        QELProxyRegisterMailAuthenticationDumper(&LoginDumper);
    }
    HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    const u64 connection = proxy.get()->journalNode;
    ASSERT_NE(connection, 0u);

    static char loginData = 0; // stands in for the captured login record
    QELProxyEvent auth{};
    auth.type = kQELProxyEvent_Authentication;
    auth.data.authentication.mechanism = 2;
    auth.data.authentication.data = reinterpret_cast<struct QELProxyIMAP4AuthenticationData*>(&loginData);
    EXPECT_EQ(Raise(proxy.get(), auth), kQELError_NoErr);
    QELEvent analyze{};
    analyze.type = kQELEvent_Analyze;
    QELProxyEvent sdk{};
    sdk.type = kQELProxyEvent_SDKEvent;
    sdk.data.sdkEvent.sdkEvent = &analyze;
    EXPECT_EQ(Raise(proxy.get(), sdk), kQELError_NoErr);

    const auto authNodes = recorder.Children(connection, "proxylib-auth");
    ASSERT_EQ(authNodes.size(), 1u);
    const auto logins = recorder.Children(authNodes[0], "test-login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(recorder.Node(logins[0]).Integer("mechanism"), 2);
    EXPECT_EQ(recorder.Children(connection, "AnalyzeEvent").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, MailJournal,
                         ::testing::Values(Order::AuthenticationFirst, Order::MailLibraryFirst));

TEST_P(MailJournal, TLSSettersLeaveANote)
{
    HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    EXPECT_EQ(QELProxyMailSetTLSWithServerOption(proxy.get(), 7), kQELError_NoErr);
    EXPECT_EQ(QELProxyMailSetTLSWithClientOption(proxy.get(), 1), kQELError_NoErr);
    const auto notes = recorder.Children(proxy.get()->journalNode, "tls-option");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(recorder.Node(notes[0]).Integer("option"), 3);
    EXPECT_EQ(recorder.Node(notes[0]).Text("side"), "server");
    EXPECT_EQ(recorder.Node(notes[1]).Integer("option"), 1);
    EXPECT_EQ(recorder.Node(notes[1]).Text("side"), "client");
}

} // namespace
