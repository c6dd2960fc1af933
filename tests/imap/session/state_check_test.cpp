// The session state against every command type: which may run, the exact
// BAD reply of each refusal, the rule that LOGIN needs TLS when the host
// requires it, the authentication event before login, and STARTTLS refused
// where it cannot be right.
#include <gmock/gmock.h>

#include <set>
#include <string>
#include <vector>

#include "imap/frame/exception.h"
#include "imap/session/session_fixture.h"

using namespace QELProxy;

namespace {

// Every type the command reader produces.
const std::vector<EIMAPCommandType>& AllTypes()
{
    static const std::vector<EIMAPCommandType> types = [] {
        std::vector<EIMAPCommandType> all{kIMAPCommand_Invalid};
        for (u32 t = kIMAPCommand_UID; t <= kIMAPCommand_IDLE; ++t)
            all.push_back(static_cast<EIMAPCommandType>(t));
        for (u32 t = kIMAPCommand_UID_FETCH; t <= kIMAPCommand_UID_COPY; ++t)
            all.push_back(static_cast<EIMAPCommandType>(t));
        return all;
    }();
    return types;
}

struct StateRow {
    u32 state;
    std::set<u32> allowed;
    std::string refusal; // after the tag
};

const std::vector<StateRow>& StateTable()
{
    static const std::vector<StateRow> rows = {
        {1, {7, 8, 26, 27}, " BAD Must issue a STARTTLS command first\r\n"},
        {2, {7, 8, 16, 17, 26, 27}, " BAD Authentication required\r\n"},
        {3, {7, 8, 9, 10, 11, 12, 14, 15, 21, 22, 23, 24, 25, 26, 28, 29},
         " BAD Bad sequence of commands\r\n"},
        {4, {3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 18, 19, 20, 21,
             22, 23, 24, 25, 26, 28, 29, 50, 51, 52, 53},
         " BAD Bad sequence of commands\r\n"},
        {0, {}, " BAD Bad sequence of commands (unknown state)\r\n"},
        {255, {}, " BAD Bad sequence of commands (unknown state)\r\n"},
    };
    return rows;
}

class StateCheckTest : public IMAPSessionTest {
protected:
    // Checks every type in every state; `loginNeedsTLS` adds the rule that
    // LOGIN is refused in any state.
    void CheckMatrix(bool loginNeedsTLS)
    {
        const std::string mustSTARTTLS = "t BAD Must issue a STARTTLS command first\r\n";
        for (const StateRow& row : StateTable()) {
            for (EIMAPCommandType type : AllTypes()) {
                SCOPED_TRACE("state " + std::to_string(row.state) + " type " +
                             std::to_string(type));
                const size_t before = host.ClientReceived().size();
                session().state = row.state;
                const bool allowed = session().CheckStateForCommand(type, "t");
                const std::string reply = host.ClientReceived().substr(before);
                EXPECT_EQ(session().state, row.state);
                if (loginNeedsTLS && type == kIMAPCommand_LOGIN) {
                    EXPECT_FALSE(allowed);
                    EXPECT_EQ(reply, mustSTARTTLS);
                } else if (row.allowed.count(type) != 0) {
                    EXPECT_TRUE(allowed);
                    EXPECT_EQ(reply, "");
                } else {
                    EXPECT_FALSE(allowed);
                    EXPECT_EQ(reply, "t" + row.refusal);
                }
            }
        }
    }
};

TEST_F(StateCheckTest, EveryStateAgainstEveryCommandType)
{
    CheckMatrix(false);
}

TEST_F(StateCheckTest, LoginWithTLSRequiredAndDownIsRefusedInEveryState)
{
    mail().tlsWithClient = kQELProxyMailTLS_Require;
    mail().tlsUpWithClient = 0;
    CheckMatrix(true);
    // Once TLS is up the table alone decides.
    mail().tlsUpWithClient = 1;
    session().state = kIMAPState_NotAuthenticated;
    EXPECT_TRUE(session().CheckStateForCommand(kIMAPCommand_LOGIN, "t"));
}

TEST_F(StateCheckTest, RefusalBeforeLoginRaisesTheAuthenticationEventFirst)
{
    std::vector<QELProxyAuthenticationEvent> seen;
    std::vector<size_t> repliedBefore;
    host.OnEvent(kQELProxyEvent_Authentication, [&](QELProxyEvent& event) {
        seen.push_back(event.data.authentication);
        repliedBefore.push_back(host.ClientReceived().size());
        return QELError{0};
    });
    session().state = kIMAPState_NotAuthenticated;
    EXPECT_FALSE(session().CheckStateForCommand(kIMAPCommand_SELECT, "a"));
    EXPECT_EQ(host.ClientReceived(), "a BAD Authentication required\r\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(repliedBefore[0], 0u);
    EXPECT_EQ(seen[0].side, 1);
    EXPECT_EQ(seen[0].user, nullptr);
    EXPECT_EQ(seen[0].userLength, 0u);
    EXPECT_EQ(seen[0].mechanism, 0);
    EXPECT_EQ(seen[0].data, nullptr);
    EXPECT_EQ(seen[0].passwordMissing, 0);
    // Allowed commands raise nothing.
    EXPECT_TRUE(session().CheckStateForCommand(kIMAPCommand_CAPABILITY, "b"));
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(StateCheckTest, HostRefusingTheAuthenticationEventEndsTheReaderWithItsCodeAndNoBAD)
{
    host.AnswerWith(kQELProxyEvent_Authentication, kQELError_NotPermitted);
    host.ClientSends("a SELECT INBOX\r\n");
    session().state = kIMAPState_NotAuthenticated;
    try {
        session().QueueNextClientCommand();
        ADD_FAILURE() << "the host's refusal was not thrown";
    } catch (const QELException& e) {
        EXPECT_EQ(e.code(), kQELError_NotPermitted);
    }
    EXPECT_EQ(host.ClientReceived(), "");
    EXPECT_EQ(session().state, kIMAPState_Ended);
}

TEST_F(StateCheckTest, STARTTLSIsRefusedWhereItCannotBeRight)
{
    struct Case {
        const char* name;
        u8 option;
        u8 up;
        bool allowed;
    } const cases[] = {
        {"TLS already up", kQELProxyMailTLS_Allow, 1, false},
        {"option refuses the client's STARTTLS", kQELProxyMailTLS_DontAllow, 0, false},
        {"allowed and down", kQELProxyMailTLS_Allow, 0, true},
        {"required and down", kQELProxyMailTLS_Require, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = host.ClientReceived().size();
        mail().tlsWithClient = c.option;
        mail().tlsUpWithClient = c.up;
        session().state = kIMAPState_NotAuthenticated;
        EXPECT_EQ(session().CheckStateForCommand(kIMAPCommand_STARTTLS, "s"), c.allowed);
        EXPECT_EQ(host.ClientReceived().substr(before),
                  c.allowed ? "" : "s BAD Bad sequence of commands\r\n");
    }
    EXPECT_EQ(host.Count(kQELProxyEvent_StartTLS), 0u);
    EXPECT_EQ(host.Count(kQELProxyEvent_Authentication), 0u);
}

TEST_F(StateCheckTest, EveryRefusalGoesThroughTheBackOff)
{
    session().state = kIMAPState_Authenticated;
    for (int i = 0; i < 11; ++i)
        EXPECT_FALSE(session().CheckStateForCommand(kIMAPCommand_FETCH, "f"));
    EXPECT_EQ(Slept(), std::vector<unsigned>{1});
}

} // namespace
