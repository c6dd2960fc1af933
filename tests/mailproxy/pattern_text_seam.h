// A protocol's pattern-text seam as a test drives it: one pattern number
// whose text is replaced at the next compilation, readable from any thread.
#pragma once

#include <atomic>

#include "QELtypes.h"

namespace mailtest {

class PatternTextSeam {
public:
    // Pattern `number` gets `text`; 0 or a null text puts every pattern back.
    void Replace(u32 number, const char* text)
    {
        fText = text;
        fNumber = text == nullptr ? 0 : number;
    }
    // What the library's hook answers: the replacement, or null.
    const char* Text(u32 number) const
    {
        return number != 0 && number == fNumber.load() ? fText.load() : nullptr;
    }

private:
    std::atomic<u32> fNumber{0};
    std::atomic<const char*> fText{nullptr};
};

} // namespace mailtest
