// Helpers of the UID set tests: a set's text, and a check of its
// representation (sorted, disjoint, never adjacent, links consistent).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imap/cache/uid_set.h"

namespace uidsettest {

inline std::string Text(const QELProxy::UIDSet& set)
{
    unsigned char* text = nullptr;
    unsigned long length = 0;
    set.Write(&text, &length);
    std::string result(reinterpret_cast<const char*>(text), length);
    EXPECT_EQ(text[length], '\0');
    std::free(text);
    return result;
}

inline void Parse(QELProxy::UIDSet& set, const std::string& text)
{
    set.Parse(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

inline ::testing::AssertionResult WellFormed(const QELProxy::UIDSet& set)
{
    const QELProxy::UIDRange* previous = nullptr;
    bool cursorSeen = set.Cursor() == nullptr;
    for (const QELProxy::UIDRange* range = set.Head(); range != nullptr; range = range->next) {
        if (range->previous != previous)
            return ::testing::AssertionFailure() << "broken back link at " << range->first;
        if (range->first > range->last)
            return ::testing::AssertionFailure() << "reversed range " << range->first;
        if (previous != nullptr && uint64_t(previous->last) + 1 >= range->first)
            return ::testing::AssertionFailure()
                   << "ranges touch: " << previous->last << " and " << range->first;
        cursorSeen = cursorSeen || range == set.Cursor();
        previous = range;
    }
    if (!cursorSeen)
        return ::testing::AssertionFailure() << "cursor outside the set";
    return ::testing::AssertionSuccess();
}

} // namespace uidsettest
