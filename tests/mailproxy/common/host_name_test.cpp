// The host name of a mail context: the machine's name at creation (through
// the seam at the layer's lookup), "localhost" when the lookup fails, and
// names the host sets.
#include <gtest/gtest.h>

#include "mailproxy/mail_fixture.h"

namespace {

using qeltest::HostedContext;

class HostName : public MailLayerTest {};

TEST_F(HostName, TheMachineNameAtCreation)
{
    struct Case {
        const char* machine;
        QELError lookup;
        const char* stored;
        const char* critical; // null: none
    };
    const Case cases[] = {
        {"mx.example.", 0, "mx.example", nullptr}, // one trailing dot removed
        {"mx.example..", 0, "mx.example.", nullptr},
        {"mx.example", 0, "mx.example", nullptr},
        // The crypto layer refuses an unconfigured machine's "(none)".
        {"", kQELError_Unknown, "localhost", "hostname lookup failed error=-11980"},
        {"", kQELError_BufferTooSmall, "localhost", "hostname lookup failed error=-11998"},
        {".", 0, "localhost", nullptr}, // never an empty name
    };
    for (const Case& c : cases) {
        mailtest::AnswerHostName(c.machine, c.lookup);
        entries.clear();
        HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
        ASSERT_EQ(proxy.created(), kQELError_NoErr) << c.machine;
        EXPECT_STREQ(QELProxyMailGetHostNameOption(proxy.get()), c.stored) << c.machine;
        if (c.critical != nullptr) {
            EXPECT_TRUE(Logged(kQELProxyLogLevel_Critical, c.critical)) << c.machine;
        } else {
            EXPECT_FALSE(AnyEntryHolds("hostname lookup failed")) << c.machine;
        }
    }
}

TEST_F(HostName, NamesTheHostSets)
{
    HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    entries.clear();
    EXPECT_EQ(QELProxyMailSetHostNameOption(proxy.get(), "relay.example."), kQELError_NoErr);
    EXPECT_EQ(Only(), "Set hostname option: relay.example.");
    EXPECT_STREQ(QELProxyMailGetHostNameOption(proxy.get()), "relay.example.");

    // A line break would start a new command or header line.
    for (const char* name : {"a\r\nb", "a\nb", "a\r", "\nHELO evil"}) {
        entries.clear();
        EXPECT_EQ(QELProxyMailSetHostNameOption(proxy.get(), name), kQELError_BadParameters);
        EXPECT_TRUE(Logged(kQELProxyLogLevel_Critical, "Unable to set hostname"));
        EXPECT_STREQ(QELProxyMailGetHostNameOption(proxy.get()), "relay.example.");
    }
    EXPECT_EQ(QELProxyMailSetHostNameOption(proxy.get(), nullptr), kQELError_BadParameters);
    EXPECT_STREQ(QELProxyMailGetHostNameOption(proxy.get()), "relay.example.");
}

} // namespace
