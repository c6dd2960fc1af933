// The key IDs a transaction reports for a message already encrypted: the
// IDs common to every armored block, with blocks made by GnuPG.
#include <gtest/gtest.h>

#include <string>

#include "harness/gpg_keyring.h"
#include "mailproxy/mail_fixture.h"
#include "mailproxy/smtp/smtp_session.h"
#include "support/external_tool.h"

namespace {

using smtptest::ScriptedSession;

class SMTPDataInterop : public MailLayerTest {};

TEST_F(SMTPDataInterop, KeyIDsAreThoseEveryArmoredBlockNames)
{
    QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
    qeltest::GpgKeyring keyring;
    ASSERT_TRUE(keyring.Usable());
    const std::string alice = keyring.MakeEncryptionKey("Alice <alice@example.org>", "ed25519", "");
    const std::string bob = keyring.MakeEncryptionKey("Bob <bob@example.net>", "ed25519", "");
    const std::string carol = keyring.MakeEncryptionKey("Carol <carol@example.net>", "ed25519", "");
    ASSERT_FALSE(alice.empty() || bob.empty() || carol.empty());
    auto encrypt = [&](const std::string& second) {
        std::string armored;
        EXPECT_EQ(keyring.Run("--batch --trust-model always --armor --encrypt -r " + alice + " -r " + second,
                              "secret\n", armored),
                  0);
        std::string crlf;
        for (char c : armored) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        return crlf;
    };
    struct Case {
        const char* name;
        std::string second;
        u32 common;
    } cases[] = {
        {"different key sets", carol, 1},
        {"the same key set", bob, 2},
    };
    const std::string first = encrypt(bob);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        u32 count = 99;
        u8 kind = 0;
        session.host.OnEvent(kQELProxyEvent_ProcessMessage, [&](QELProxyEvent& event) {
            auto* transaction = reinterpret_cast<QELProxySMTPTransaction*>(&event);
            count = transaction->keyIDCount;
            kind = count > 0 ? transaction->keyIDs[0][0] : 0;
            event.data.processMessage.options.action = 3;
            return QELError{0};
        });
        const std::string message = "Subject: two blocks\r\n\r\n" + first + "\r\nbetween\r\n" + encrypt(c.second);
        EXPECT_EQ(session.Run("EHLO c.test\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\n"
                              "DATA\r\n" + message + ".\r\n"),
                  kQELError_NoErr);
        EXPECT_EQ(count, c.common);
        EXPECT_EQ(kind, kQELKeyIDKind_OpenPGP);
        EXPECT_EQ(session.Messages().size(), 1u);
    }
}

} // namespace
