// The session events every mail protocol raises alike: the error event, the
// server-connected event whose gateway claim only the host confirms, and the
// TLS start that refuses bytes received in clear.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/buffers/byte_window.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/session_events.h"
#include "mailproxy/common/start_tls.h"
#include "mailproxy/mail_fixture.h"

namespace {

// Puts bytes behind a window's data, as a read would.
void Deliver(QELProxyData* window, const std::string& bytes)
{
    u8* at = nullptr;
    u32 room = 0;
    ASSERT_EQ(QELProxyDataWriteBuffer(window, &at, &room), kQELError_NoErr);
    ASSERT_GE(room, bytes.size());
    std::memcpy(at, bytes.data(), bytes.size());
    ASSERT_EQ(QELProxyDataSetSize(window, window->dataLength + bytes.size()), kQELError_NoErr);
}

class SessionEvents : public MailContextTest {};

TEST_F(SessionEvents, ErrorEventCarriesTheCodeAndTheData)
{
    std::vector<QELProxyErrorEvent> seen;
    host.OnEvent(kQELProxyEvent_Error, [&seen](QELProxyEvent& event) {
        seen.push_back(event.data.error);
        return QELError{5};
    });
    const u8 message[] = "Subject: x\r\n\r\nbody";
    EXPECT_EQ(QELProxyMailSendErrorEvent(&mail->header, -11999, message, sizeof message - 1), 5);
    EXPECT_EQ(QELProxyMailSendErrorEvent(&mail->header, kQELError_StartTLSFailed, nullptr, 9), 5);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].reserved, 0u);
    EXPECT_EQ(seen[0].error, -11999);
    EXPECT_EQ(seen[0].data, message);
    EXPECT_EQ(seen[0].length, sizeof message - 1);
    EXPECT_EQ(seen[1].error, kQELError_StartTLSFailed);
    EXPECT_EQ(seen[1].data, nullptr);
    EXPECT_EQ(seen[1].length, 0u);
    EXPECT_EQ(QELProxyMailSendErrorEvent(nullptr, -1, nullptr, 0), kQELError_BadParameters);
}

TEST_F(SessionEvents, OnlyTheHostConfirmsAGateway)
{
    struct Case {
        const char* what;
        u8 claim;     // what the greeting said
        int hostSets; // -1: leaves the byte
        QELError answer;
        u8 gateway; // afterwards
    } const cases[] = {
        {"the host denies the claim", 1, 0, 0, 0},
        {"the host confirms the claim", 1, -1, 0, 1},
        {"the host cannot make a claim", 0, 1, 0, 0},
        {"no claim, nothing set", 0, -1, 0, 0},
        {"a refusal is returned", 1, -1, -12593, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mail->serverIsGateway = c.claim;
        u8 offered = 99;
        host.OnEvent(kQELProxyEvent_ServerConnected, [&](QELProxyEvent& event) {
            offered = event.data.serverConnected.serverIsGateway;
            EXPECT_EQ(event.data.serverConnected.reserved, 0u);
            if (c.hostSets >= 0)
                event.data.serverConnected.serverIsGateway = static_cast<u8>(c.hostSets);
            return c.answer;
        });
        EXPECT_EQ(QELProxyMailRaiseServerConnected(mail), c.answer);
        EXPECT_EQ(offered, c.claim);
        EXPECT_EQ(mail->serverIsGateway, c.gateway);
    }
}

// Side 2 is the client connection (client window), 4 the server's.
class StartTLS : public MailContextTest, public ::testing::WithParamInterface<u8> {
protected:
    bool Client() const { return GetParam() == kQELProxyDirection_ToClient; }
    QELProxyData* Window() const { return Client() ? mail->clientData : mail->serverData; }
    u8 WindowSide() const
    {
        return Client() ? kQELProxyDirection_FromClient : kQELProxyDirection_FromServer;
    }
    u8& TLSUp() const { return Client() ? mail->tlsUpWithClient : mail->tlsUpWithServer; }
};

TEST_P(StartTLS, BytesReceivedInClearAreDiscardedAndRefuse)
{
    const std::string line = Client() ? "STARTTLS\r\n" : "220 2.0.0 go ahead\r\n";
    Deliver(Window(), line + "MAIL FROM:<x@y>\r\n");
    Window()->cursor = line.size();
    EXPECT_EQ(QELProxyMailPendingBytes(mail, WindowSide()), 17u);
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kQELProxyDirection_ToClient, "220 go\r\n", 8), 0);
    std::vector<QELProxyErrorEvent> errors;
    host.OnEvent(kQELProxyEvent_Error, [&errors](QELProxyEvent& event) {
        errors.push_back(event.data.error);
        return QELError{0};
    });

    EXPECT_EQ(QELProxyMailStartTLS(mail, GetParam()), kQELError_StartTLSFailed);
    EXPECT_EQ(host.Count(kQELProxyEvent_StartTLS), 0u);
    ASSERT_EQ(errors.size(), Client() ? 0u : 1u);
    if (!Client()) {
        EXPECT_EQ(errors[0].error, kQELError_StartTLSFailed);
        EXPECT_EQ(errors[0].data, nullptr);
        EXPECT_EQ(errors[0].length, 0u);
    }
    EXPECT_EQ(Window()->dataLength, 0u);
    EXPECT_EQ(TLSUp(), 0);
    for (u64 i = 0; i < Window()->bufferSize; ++i)
        ASSERT_EQ(Window()->buffer[i], 0) << i; // nothing of either line is left
}

TEST_P(StartTLS, TheGoAheadLeavesBeforeTheHandshake)
{
    const std::string line = Client() ? "STLS\r\n" : "+OK begin TLS\r\n";
    Deliver(Window(), line);
    Window()->cursor = line.size();
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kQELProxyDirection_ToClient, "+OK go\r\n", 8), 0);
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kQELProxyDirection_ToServer, "STLS\r\n", 6), 0);
    EXPECT_EQ(QELProxyMailStartTLS(mail, GetParam()), 0);
    const std::vector<u32> expected = {kQELProxyEvent_Write, kQELProxyEvent_Write,
                                       kQELProxyEvent_StartTLS};
    EXPECT_EQ(host.EventTypes(), expected);
    EXPECT_EQ(host.Events().back().direction, GetParam());
    EXPECT_EQ(TLSUp(), 1);
    EXPECT_EQ(Window()->dataLength, 0u);

    // A failed handshake is returned and TLS stays down.
    TLSUp() = 0;
    host.AnswerWith(kQELProxyEvent_StartTLS, -11050);
    EXPECT_EQ(QELProxyMailStartTLS(mail, GetParam()), -11050);
    EXPECT_EQ(TLSUp(), 0);
    EXPECT_EQ(host.Count(kQELProxyEvent_StartTLS), 2u);
}

INSTANTIATE_TEST_SUITE_P(EitherConnection, StartTLS,
                         ::testing::Values(kQELProxyDirection_ToClient,
                                           kQELProxyDirection_ToServer));

} // namespace
