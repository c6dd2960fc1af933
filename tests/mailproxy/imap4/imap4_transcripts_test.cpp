// The reader over what a real Dovecot said: every recorded command's
// replies read to its tagged completion without one unreadable line, every
// byte relayed but the capability lines, the hidden codes (X's of the same
// length, nothing else changed) and the goodbye.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow_store.h"
#include "mailproxy/imap4/imap4_transcripts.h"

namespace {

using imap4test::Transcript;

// The transcript without its untagged CAPABILITY lines: what may reach the
// client.
std::string WithoutCapabilityLines(const std::string& server)
{
    std::string kept;
    size_t at = 0;
    while (at < server.size()) {
        size_t end = server.find("\r\n", at);
        end = end == std::string::npos ? server.size() : end + 2;
        const std::string line = server.substr(at, end - at);
        if (line.rfind("* CAPABILITY ", 0) != 0)
            kept += line;
        at = end;
    }
    return kept;
}

class ClassicIMAP4Transcripts : public ClassicIMAP4Test {
protected:
    void TearDown() override
    {
        proxy.reset();
        peer.reset();
        ClassicIMAP4Test::TearDown();
    }

    // Reads the transcript to its tagged completion (continuations end a
    // read, which then goes on) and gives what reached the client.
    std::string Read(const Transcript& transcript)
    {
        proxy.reset();
        peer = std::make_unique<qeltest::TestHost>();
        peer->ServerSends(transcript.server);
        proxy = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_IMAP4);
        EXPECT_EQ(proxy->created(), kQELError_NoErr);
        imap = reinterpret_cast<QELProxyIMAP4Context*>(proxy->get());
        imap->relaySEARCHResponses = 1; // as while a client's SEARCH is relayed
        // For a FETCH, messages known to be plain, whose data reaches the
        // client: every recorded value is then read to its end or the bytes
        // differ.
        if (transcript.name.find("fetch") != std::string::npos) {
            EXPECT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, 64, 1), kQELError_NoErr);
            imap->existsCount = 64;
        }
        u8 type = kIMAP4Reply_Continuation;
        for (int reads = 0; type == kIMAP4Reply_Continuation && reads < 16; ++reads) {
            EXPECT_EQ(QELProxyIMAP4ReadUntilTaggedReply(
                          imap, transcript.tag.data(), static_cast<u32>(transcript.tag.size()), 1,
                          0, &type, nullptr),
                      kQELError_NoErr);
            if (imap->mail.state == kQELProxyMailStateClosing)
                break;
        }
        EXPECT_EQ(QELProxyMailFlushOutputBuffers(&imap->mail, 1, 1), kQELError_NoErr);
        return peer->ClientReceived();
    }

    std::unique_ptr<qeltest::TestHost> peer;
    QELProxyIMAP4Context* imap = nullptr;
};

TEST_F(ClassicIMAP4Transcripts, EveryLineIsReadAndRelayedAsItWas)
{
    const std::vector<Transcript> transcripts = imap4test::Transcripts();
    ASSERT_GE(transcripts.size(), 60u);
    for (const Transcript& transcript : transcripts) {
        SCOPED_TRACE(transcript.name);
        entries.clear();
        const std::string client = Read(transcript);
        EXPECT_FALSE(AnyEntryHolds("skipping an unreadable server line"));
        if (transcript.server.find("* BYE ") != std::string::npos) {
            EXPECT_EQ(imap->mail.state, kQELProxyMailStateClosing);
            EXPECT_NE(client.find("(proxied server said goodbye with: * BYE "), std::string::npos);
            continue;
        }
        EXPECT_NE(imap->mail.state, kQELProxyMailStateClosing);
        const std::string expected = WithoutCapabilityLines(transcript.server);
        ASSERT_EQ(client.size(), expected.size());
        for (size_t i = 0; i < client.size(); ++i) {
            if (client[i] != expected[i]) {
                // Only the letters of a hidden response code change.
                ASSERT_EQ(client[i], 'X') << "byte " << i;
                EXPECT_NE(expected.rfind('[', i), std::string::npos);
            }
        }
    }
}

TEST_F(ClassicIMAP4Transcripts, WhatTheSessionLearns)
{
    for (const Transcript& transcript : imap4test::Transcripts()) {
        SCOPED_TRACE(transcript.name);
        const std::string client = Read(transcript);
        if (transcript.name.find("-select") != std::string::npos &&
            transcript.name.find("missing") == std::string::npos) {
            EXPECT_EQ(imap->uidValiditySeen, 1);
            EXPECT_NE(imap->uidValidity, 0u);
            EXPECT_EQ(imap->readOnly, 0);
            EXPECT_GT(imap->existsCount, 0u);
            EXPECT_NE(client.find("[UIDNEXT "), std::string::npos);
            EXPECT_NE(client.find("[PERMANENTFLAGS ("), std::string::npos);
            EXPECT_NE(client.find("[UNSEEN "), std::string::npos);
        }
        if (transcript.name.size() > 8 &&
            transcript.name.compare(transcript.name.size() - 8, 8, "-examine") == 0) {
            EXPECT_EQ(imap->readOnly, 1);
        }
        if (transcript.name.find("greeting") != std::string::npos ||
            transcript.name.find("login-first") != std::string::npos) {
            // The code's list is hidden from the client, the same length.
            const size_t open = transcript.server.find("[CAPABILITY ");
            ASSERT_NE(open, std::string::npos);
            const size_t close = transcript.server.find(']', open);
            EXPECT_EQ(client.substr(open + 1, close - open - 1),
                      std::string(close - open - 1, 'X'));
        }
        if (transcript.name.find("capability") != std::string::npos) {
            EXPECT_EQ(client.find("CAPABILITY"), std::string::npos);
            EXPECT_EQ(imap->serverHasSTARTTLS, transcript.server.find(" STARTTLS") !=
                                                   std::string::npos);
        }
    }
}

} // namespace
