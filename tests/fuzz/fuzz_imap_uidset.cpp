// libFuzzer target: a UID set's text form read back from fuzzed text. Whether
// or not the text is refused, the set holds sorted, disjoint, non-adjacent
// ranges, and writing it and reading that text again gives the same set.
// Huge ranges ("1:4294967295") must cost as little as small ones.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "imap/cache/uid_set.h"
#include "imap/frame/exception.h"

namespace {

using QELProxy::UIDSet;

bool sWellFormed(const UIDSet& set)
{
    const QELProxy::UIDRange* previous = nullptr;
    for (const QELProxy::UIDRange* range = set.Head(); range != nullptr; range = range->next) {
        if (range->first > range->last || range->previous != previous)
            return false;
        if (previous != nullptr && uint64_t(previous->last) + 1 >= range->first)
            return false;
        previous = range;
    }
    return true;
}

std::string sText(const UIDSet& set)
{
    unsigned char* text = nullptr;
    unsigned long length = 0;
    set.Write(&text, &length);
    std::string copy(reinterpret_cast<const char*>(text), length);
    std::free(text);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UIDSet set;
    try {
        set.Parse(data, size);
    } catch (const QELProxy::QELException& e) {
        qelfuzz::Check(e.code() == -11444 || e.code() == -12000);
    }
    qelfuzz::Check(sWellFormed(set));
    const std::string text = sText(set);
    UIDSet again;
    again.Parse(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    qelfuzz::Check(sWellFormed(again));
    qelfuzz::Check(again.Count() == set.Count());
    qelfuzz::Check(sText(again) == text);
    return 0;
}
