// Definitions of the mail layer's weak test hooks, driven by seams.h.
#include "mailproxy/seams.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "QELsdk.h"
#include "core/text/clock.h"
#include "mailproxy/common/test_seams.h"

namespace {

std::mutex sMutex;
std::optional<std::string> sHostName;
QELError sHostNameResult = 0;
std::atomic<const QELProxyData*> sFailingWindow{nullptr};
std::atomic<QELError> sOptionListResult{0};
u32 sFailingPattern = ~0u;
QELError sPatternResult = 0;
std::vector<u32> sPatternsAsked;
std::vector<std::string> sFreedCookies;
std::vector<std::string> sFreedLoginDecodes;
std::atomic<bool> sClockSet{false};
std::atomic<u32> sMilliseconds{0};
std::atomic<u32> sSeconds{0};

} // namespace

extern "C" QELError QELProxyMailTestGetHostName(char* buffer, u32 size)
{
    std::lock_guard lock(sMutex);
    if (!sHostName)
        return QELGetHostName(buffer, size);
    std::strncpy(buffer, sHostName->c_str(), size - 1);
    buffer[size - 1] = '\0';
    return sHostNameResult;
}

extern "C" QELError QELProxyMailTestSetWindowMaximum(QELProxyData* window, u64 maximum)
{
    if (window == sFailingWindow.load())
        return kQELError_OutOfMemory;
    return QELProxyDataSetMaxBufferSize(window, maximum);
}

extern "C" QELError QELProxyMailTestOptionListBuildResult(void)
{
    return sOptionListResult.load();
}

extern "C" QELError QELProxyMailTestPatternResult(u32 index)
{
    std::lock_guard lock(sMutex);
    sPatternsAsked.push_back(index);
    return index == sFailingPattern ? sPatternResult : kQELError_NoErr;
}

extern "C" void QELProxyMailTestObserveCookieFree(const u8* cookie, u32 length)
{
    std::lock_guard lock(sMutex);
    sFreedCookies.emplace_back(reinterpret_cast<const char*>(cookie), length);
}

extern "C" void QELProxyMailTestObserveLoginDecodeFree(const u8* bytes, u32 length)
{
    std::lock_guard lock(sMutex);
    sFreedLoginDecodes.emplace_back(reinterpret_cast<const char*>(bytes), length);
}

extern "C" u32 QELProxyMailTestMilliseconds(void)
{
    return sClockSet.load() ? sMilliseconds.load() : QELGetMilliseconds();
}

extern "C" QELTime QELProxyMailTestSeconds(void)
{
    return sClockSet.load() ? sSeconds.load() : QELGetTime();
}

namespace mailtest {

void SetClock(u32 milliseconds, u32 seconds)
{
    sMilliseconds.store(milliseconds);
    sSeconds.store(seconds);
    sClockSet.store(true);
}

void AdvanceClock(u32 milliseconds, u32 seconds)
{
    sMilliseconds.fetch_add(milliseconds);
    sSeconds.fetch_add(seconds);
}

void AnswerHostName(const std::string& name, QELError result)
{
    std::lock_guard lock(sMutex);
    sHostName = name;
    sHostNameResult = result;
}

void FailWindowMaximum(const QELProxyData* window)
{
    sFailingWindow.store(window);
}

void FailOptionListBuild(QELError code)
{
    sOptionListResult.store(code);
}

void FailPattern(u32 index, QELError code)
{
    std::lock_guard lock(sMutex);
    sFailingPattern = index;
    sPatternResult = code;
    sPatternsAsked.clear();
}

std::vector<u32> PatternsAsked()
{
    std::lock_guard lock(sMutex);
    return sPatternsAsked;
}

std::vector<std::string> FreedCookies()
{
    std::lock_guard lock(sMutex);
    return sFreedCookies;
}

std::vector<std::string> FreedLoginDecodes()
{
    std::lock_guard lock(sMutex);
    return sFreedLoginDecodes;
}

void ResetSeams()
{
    std::lock_guard lock(sMutex);
    sHostName.reset();
    sHostNameResult = 0;
    sFailingWindow.store(nullptr);
    sOptionListResult.store(0);
    sFailingPattern = ~0u;
    sPatternResult = 0;
    sPatternsAsked.clear();
    sFreedCookies.clear();
    sFreedLoginDecodes.clear();
    sClockSet.store(false);
}

} // namespace mailtest
