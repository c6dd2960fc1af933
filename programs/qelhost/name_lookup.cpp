// getaddrinfo on a thread of its own, waited for until a deadline.
#include "qelhost/name_lookup.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <thread>

namespace qelhost {
namespace {

constexpr auto kSlice = std::chrono::milliseconds(200);

std::atomic<unsigned> gRunning{0};

// Shared by the waiting caller and the lookup thread; the last to let go
// frees it, so a late answer lands here and is dropped.
struct Lookup {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    LookupResult result;
};

LookupResult sResolve(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return {};
    const u32 address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return {LookupOutcome::Found, address};
}

} // namespace

LookupResult LookUpIPv4(const std::string& name, std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& stopping)
{
    if (gRunning.fetch_add(1) >= kMaxRunningLookups) {
        gRunning.fetch_sub(1);
        return {};
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, name] {
            const LookupResult result = sResolve(name);
            {
                const std::lock_guard lock(lookup->mutex);
                lookup->result = result;
                lookup->done = true;
            }
            lookup->answered.notify_all();
            gRunning.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        gRunning.fetch_sub(1);
        return {};
    }
    std::unique_lock lock(lookup->mutex);
    while (!lookup->done) {
        if (stopping && stopping())
            return {LookupOutcome::Stopped, 0};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return {LookupOutcome::TimedOut, 0};
        lookup->answered.wait_until(lock, std::min(deadline, now + kSlice));
    }
    return lookup->result;
}

} // namespace qelhost
