// An anchored pattern that fails over a long line must cost time linear in
// the line: the engine tries it at the range start only. An engine or
// wrapper that retried it at every position would make a hostile client's
// tag of tag characters without a blank quadratic.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "imap/grammar/imap_patterns.h"

namespace {

// The thread's processor time in seconds: other work on a busy machine does
// not count.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The fastest of a few runs, in seconds, of Cmd failing over `size` tag
// characters followed by CRLF.
double FailingCmdSeconds(size_t size)
{
    std::string line(size, 'a');
    line += "\r\n";
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        QELRegMatch pairs[30];
        pairs[0] = {0, static_cast<i64>(line.size())};
        const double start = ThreadSeconds();
        const QELError err =
            QELRegExec(&QELProxy::gCmdRegEx, line.data(), 30, pairs, kQELReg_StartEnd);
        const double took = ThreadSeconds() - start;
        EXPECT_EQ(err, kQELError_MatchNotFound);
        best = std::min(best, took);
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
