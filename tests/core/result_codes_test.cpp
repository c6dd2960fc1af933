#include "core/result_codes.h"

#include <gtest/gtest.h>

TEST(ResultCodes, NetworkClassIsExactlyTheListedCodes)
{
    for (QELError code = -13000; code <= 0; ++code) {
        const bool expected = code == -11969 || code == -11989 || code == -11990 ||
                              (code >= -11100 && code <= -11085) || code == -11050 ||
                              code == -11049;
        EXPECT_EQ(IsQELNetworkError(code), expected) << code;
    }
    EXPECT_FALSE(IsQELNetworkError(kQELError_IMSPIntegrity));
    // The crypto layer's own block must never end a session quietly.
    for (QELError code = -11309; code <= -11300; ++code)
        EXPECT_FALSE(IsQELNetworkError(code));
}
