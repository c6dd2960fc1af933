// Idle iconv descriptors kept per thread; see iconv_cache.h.
#include "mail/codec/iconv_cache.h"
#include "mail/codec/test_seams.h"

#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxIdle = 8;

struct IdleDescriptor {
    std::string target;
    std::string source;
    iconv_t descriptor;
};

// Descriptors are not shared between threads; each thread keeps its own.
struct IdleDescriptors {
    std::vector<IdleDescriptor> entries;
    ~IdleDescriptors()
    {
        for (IdleDescriptor& entry : entries)
            iconv_close(entry.descriptor);
    }
};

IdleDescriptors& sIdle()
{
    thread_local IdleDescriptors idle;
    return idle;
}

} // namespace

iconv_t QELMailIconvAcquire(const char* target, const char* source)
{
    if (QELMailTestObserveIconvPair)
        QELMailTestObserveIconvPair(target, source);
    std::vector<IdleDescriptor>& idle = sIdle().entries;
    for (size_t i = idle.size(); i-- > 0;) {
        if (idle[i].target == target && idle[i].source == source) {
            iconv_t descriptor = idle[i].descriptor;
            idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
            iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
            return descriptor;
        }
    }
    return iconv_open(target, source);
}

void QELMailIconvRelease(iconv_t descriptor, const char* target, const char* source)
{
    if (descriptor == reinterpret_cast<iconv_t>(-1))
        return;
    std::vector<IdleDescriptor>& idle = sIdle().entries;
    try {
        idle.push_back({target, source, descriptor});
    } catch (const std::bad_alloc&) {
        iconv_close(descriptor);
        return;
    }
    if (idle.size() > kMaxIdle) {
        iconv_close(idle.front().descriptor);
        idle.erase(idle.begin());
    }
}
