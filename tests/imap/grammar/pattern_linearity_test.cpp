// An anchored pattern that fails over a long line must cost time linear in
// the line: the engine tries it at the range start only. An engine or
// wrapper that retried it at every position would make a hostile client's
// tag of tag characters without a blank quadratic.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "imap/grammar/imap_patterns.h"

namespace {

// The fastest of a few runs, in seconds, of Cmd failing over `size` tag
// characters followed by CRLF.
double FailingCmdSeconds(size_t size)
{
    std::string line(size, 'a');
    line += "\r\n";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        QELRegMatch pairs[30];
        pairs[0] = {0, static_cast<i64>(line.size())};
        const auto start = std::chrono::steady_clock::now();
        const QELError err =
            QELRegExec(&QELProxy::gCmdRegEx, line.data(), 30, pairs, kQELReg_StartEnd);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(err, kQELError_MatchNotFound);
        best = std::min(best, took.count());
    }
    return best;
}

TEST(IMAPPatternCost, FailingAnchoredCommandStaysLinear)
{
    ASSERT_EQ(QELProxyNewIMAP4InitializePatterns(), kQELError_NoErr);
    const double small = FailingCmdSeconds(64 * 1024);
    const double large = FailingCmdSeconds(256 * 1024);
    QELProxyNewIMAP4CleanupPatterns();
    // Four times the bytes: about four times the time; a retry at every
    // position would give about sixteen.
    EXPECT_LT(large / std::max(small, 1e-6), 8.0) << small << " s, " << large << " s";
    EXPECT_LT(large, 1.0);
}

} // namespace
