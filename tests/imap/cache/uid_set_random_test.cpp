// UID sets driven at random against std::set, near both ends of the number
// range and in the middle; after every step the representation, the members,
// the count and the text round trip must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "imap/cache/uid_set.h"
#include "uid_set_support.h"

namespace {

using QELProxy::UIDSet;
using namespace uidsettest;

class RandomUIDs {
public:
    explicit RandomUIDs(uint32_t seed) : engine_(seed) {}

    uint32_t Next()
    {
        // Three narrow windows, so that ranges meet, merge and split often.
        static constexpr uint32_t bases[] = {0, 2147483600u, 4294967295u - 60};
        const uint32_t base = bases[Below(3)];
        return base + Below(61);
    }
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine_); }

private:
    std::mt19937 engine_;
};

::testing::AssertionResult SameMembers(const UIDSet& set, const std::set<uint32_t>& model)
{
    auto it = set.GetIterator();
    for (uint32_t expected : model) {
        if (it.Done())
            return ::testing::AssertionFailure() << "missing " << expected;
        if (it.GetUID() != expected)
            return ::testing::AssertionFailure() << it.GetUID() << " where " << expected;
        it.Advance();
    }
    if (!it.Done())
        return ::testing::AssertionFailure() << "extra " << it.GetUID();
    return ::testing::AssertionSuccess();
}

TEST(UIDSetRandomTest, AgreesWithAnOrderedSetThroughThousandsOfEdits)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        RandomUIDs random(seed);
        UIDSet set;
        std::set<uint32_t> model;
        for (int step = 0; step < 4000; ++step) {
            const uint32_t uid = random.Next();
            switch (random.Below(10)) {
            case 0:
            case 1:
            case 2:
                set.Insert(uid);
                model.insert(uid);
                break;
            case 3:
            case 4:
            case 5: {
                set.Remove(uid);
                model.erase(uid);
                break;
            }
            case 6:
            case 7: {
                const uint32_t width = random.Below(12);
                const uint32_t last = uid > UINT32_MAX - width ? UINT32_MAX : uid + width;
                set.InsertRange(uid, last);
                for (uint64_t n = uid; n <= last; ++n)
                    model.insert(uint32_t(n));
                break;
            }
            case 8:
                EXPECT_EQ(set.Find(uid), model.count(uid) == 1) << uid;
                break;
            default:
                if (random.Below(40) == 0) {
                    set.Clear();
                    model.clear();
                }
                break;
            }
            ASSERT_TRUE(WellFormed(set)) << "step " << step;
            ASSERT_TRUE(SameMembers(set, model)) << "step " << step;
            ASSERT_EQ(set.Count(), model.size());
            UIDSet copy;
            const std::string text = Text(set);
            Parse(copy, text);
            ASSERT_EQ(Text(copy), text);
        }
    }
}

} // namespace
