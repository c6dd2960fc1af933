// The recording relay: poll on both sockets and the stop pipe, copy and
// record what either side sends.
#include "integration/kit/recording_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "integration/kit/loopback.h"

namespace qelkit {

RecordingRelay::RecordingRelay(int targetPort, std::chrono::milliseconds idle)
    : targetPort_(targetPort), idle_(idle)
{
    listener_ = ListenOn(0, &port_);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        stopRead_.reset(ends[0]);
        stopWrite_.reset(ends[1]);
    }
    thread_ = std::thread([this] { run(); });
}

RecordingRelay::~RecordingRelay()
{
    stopWrite_.reset(); // the read end polls readable
    thread_.join();
}

std::string RecordingRelay::forward() const
{
    std::lock_guard lock(mutex_);
    return forward_;
}

std::string RecordingRelay::backward() const
{
    std::lock_guard lock(mutex_);
    return backward_;
}

void RecordingRelay::run()
{
    for (;;) {
        pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 || entries[1].revents != 0)
            return;
        UniqueFd near(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!near.valid())
            continue;
        UniqueFd far = ConnectTo(targetPort_);
        if (!far.valid())
            continue; // the connecting side sees the close
        connections_.fetch_add(1);
        relay(near.get(), far.get());
    }
}

void RecordingRelay::relay(int near, int far)
{
    char buffer[1 << 16];
    for (;;) {
        pollfd entries[3] = {{near, POLLIN, 0}, {far, POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
        if (::poll(entries, 3, static_cast<int>(idle_.count())) <= 0 || entries[2].revents != 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (entries[i].revents == 0)
                continue;
            const int from = i == 0 ? near : far;
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            const std::string_view bytes(buffer, static_cast<size_t>(got));
            {
                std::lock_guard lock(mutex_);
                (i == 0 ? forward_ : backward_).append(bytes);
            }
            if (!SendAll(i == 0 ? far : near, bytes))
                return;
        }
    }
}

} // namespace qelkit
