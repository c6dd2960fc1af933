// Reading a literal's bytes on either side: the client's continuation, and
// counts that cannot be honoured.
#include <gmock/gmock.h>

#include <string>

#include "imap/session/literal_data.h"
#include "server_fixture.h"

using namespace QELProxy;

namespace {

class LiteralDataTest : public ServerSideTest {};

TEST_F(LiteralDataTest, ClientIsInvitedOnlyForACountItsWindowHolds)
{
    struct Case {
        u32 count;
        const char* clientBytes;
        QELError result;
        const char* sent;
        const char* read;
    } const cases[] = {
        {0, "", kQELError_NoErr, "+ Ready for additional command text\r\n", ""},
        {5, "hello rest", kQELError_NoErr, "+ Ready for additional command text\r\n", "hello"},
        {5000, "x", kQELError_BufferTooSmall, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Fresh();
        M().clientData->maxBufferSize = 4096;
        peer->ClientSends(c.clientBytes);
        QELProxyMailMatch data{};
        EXPECT_EQ(QELProxyNewIMAP4ReadLiteralData(own, 1, c.count, &data), c.result);
        EXPECT_EQ(peer->ClientReceived(), c.sent);
        if (c.result == kQELError_NoErr) {
            const QELProxyData* w = M().clientData;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(w->buffer + w->dataOffset) +
                                      data.start,
                                  static_cast<size_t>(data.end - data.start)),
                      c.read);
        }
        EXPECT_NE(S().state, kIMAPState_Ended);
    }
}

TEST_F(LiteralDataTest, ServerCountBeyondTheWindowEndsTheSession)
{
    M().serverData->maxBufferSize = 4096;
    peer->ServerSends(std::string(5000, 'a'));
    EXPECT_EQ(QELProxyNewIMAP4ReadLiteralData(own, 3, 5000, nullptr), kQELError_BufferTooSmall);
    EXPECT_EQ(S().state, kIMAPState_Ended);
    EXPECT_EQ(peer->ClientReceived(), "");
}

} // namespace
