// Control of the crypto layer's test seams (defined in seams.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sdktest {

struct CleanseCall {
    const void* data;
    size_t length;
};

// Records every wipe of the layer while it lives (one recorder at a time).
class CleanseRecorder {
public:
    CleanseRecorder();
    ~CleanseRecorder();
    std::vector<CleanseCall> Calls() const;
    // True when a wipe covered exactly [data, data + length).
    bool Saw(const void* data, size_t length) const;
};

// Makes the random source fail while it lives.
class RandomFailure {
public:
    RandomFailure();
    ~RandomFailure();
};

// Makes gethostname answer with a fixed name on this thread while it lives.
class FakeHostName {
public:
    explicit FakeHostName(std::string name);
    ~FakeHostName();
};

// Makes the option builders fail as if out of memory while it lives.
class OptionAllocationFailure {
public:
    OptionAllocationFailure();
    ~OptionAllocationFailure();
};

}  // namespace sdktest
