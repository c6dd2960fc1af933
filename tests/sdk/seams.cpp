// Definitions of the layer's weak test hooks; by default each one does what
// the library does without them.
#include "sdk/seams.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "sdk/base/test_seams.h"

namespace {

std::mutex gCleanseMutex;
bool gRecording = false;
std::vector<sdktest::CleanseCall> gCleanseCalls;

std::atomic<bool> gRandomFails{false};
std::atomic<bool> gOptionAllocationFails{false};

thread_local std::optional<std::string> tFakeHostName;

}  // namespace

extern "C" void QELsdkTestObserveCleanse(const void* data, size_t length)
{
    std::lock_guard lock(gCleanseMutex);
    if (gRecording)
        gCleanseCalls.push_back({data, length});
}

extern "C" int QELsdkTestRandomBytes(unsigned char* buffer, int count)
{
    if (gRandomFails.load()) {
        std::memset(buffer, 0xA5, static_cast<size_t>(count));  // must not leak out
        return 0;
    }
    return RAND_priv_bytes(buffer, count);
}

extern "C" int QELsdkTestGetHostName(char* name, size_t length)
{
    if (!tFakeHostName)
        return gethostname(name, length);
    std::strncpy(name, tFakeHostName->c_str(), length);
    return 0;
}

extern "C" int QELsdkTestFailOptionAllocation(void)
{
    return gOptionAllocationFails.load() ? 1 : 0;
}

namespace sdktest {

CleanseRecorder::CleanseRecorder()
{
    std::lock_guard lock(gCleanseMutex);
    gCleanseCalls.clear();
    gRecording = true;
}

CleanseRecorder::~CleanseRecorder()
{
    std::lock_guard lock(gCleanseMutex);
    gRecording = false;
    gCleanseCalls.clear();
}

std::vector<CleanseCall> CleanseRecorder::Calls() const
{
    std::lock_guard lock(gCleanseMutex);
    return gCleanseCalls;
}

bool CleanseRecorder::Saw(const void* data, size_t length) const
{
    for (const CleanseCall& call : Calls())
        if (call.data == data && call.length == length)
            return true;
    return false;
}

RandomFailure::RandomFailure() { gRandomFails = true; }
RandomFailure::~RandomFailure() { gRandomFails = false; }

OptionAllocationFailure::OptionAllocationFailure() { gOptionAllocationFails = true; }
OptionAllocationFailure::~OptionAllocationFailure() { gOptionAllocationFails = false; }

FakeHostName::FakeHostName(std::string name) { tFakeHostName = std::move(name); }
FakeHostName::~FakeHostName() { tFakeHostName.reset(); }

}  // namespace sdktest
