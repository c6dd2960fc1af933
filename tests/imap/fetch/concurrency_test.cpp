// Sessions on their own threads pad the same cached BODYSTRUCTURE text and
// walk copies of the same server response at once: values refer into the
// shared text and nothing writes it (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "imap/fetch/bs_padding.h"
#include "imap/fetch/structure_walkers.h"
#include "imap/session/server_fixture.h"

namespace {

class FetchConcurrency : public ServerSideTest {};

TEST_F(FetchConcurrency, FourSessionsPadAndWalkTheSameTexts)
{
    const std::string cached =
        "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 10 1)(\"APPLICATION\" "
        "\"PGP-ENCRYPTED\" (\"NAME\" \"msg.asc\") NIL NIL \"7BIT\" 12) \"mixed\")";
    const std::string want =
        "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 4126 1)(\"APPLICATION\" "
        "\"PGP-ENCRYPTED\" (\"NAME\" \"msg.asc\") NIL NIL \"7BIT\" 12) \"mixed\")";
    const std::string response = cached + " UID 9)\r\n";
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            qeltest::TestHost host;
            qeltest::HostedContext context(host, kQELProxyService_IMAP4b);
            if (context.created() != kQELError_NoErr) {
                ++failures;
                return;
            }
            auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(context.get());
            for (int round = 0; round < 50; ++round) {
                unsigned char* out = nullptr;
                size_t outLength = 0;
                if (QELProxyPadBodystructure(reinterpret_cast<const unsigned char*>(cached.data()),
                                             cached.size(), &out, &outLength) != 0 ||
                    std::string(reinterpret_cast<char*>(out), outLength) != want)
                    ++failures;
                std::free(out);

                host.ServerSends(response);
                u8 encoded = 0;
                if (QELProxyIMAP4MatchBodyMsgAtt(imap, 0, &encoded) != 0 || encoded != 1)
                    ++failures;
                // The rest of the line, then drop what was read.
                imap->mail.serverData->cursor = imap->mail.serverData->dataLength;
                imap->proxy->server.ConsumeReadBuffer();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
