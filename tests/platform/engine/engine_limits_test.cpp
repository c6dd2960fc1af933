// Frames above the limits and malformed bodies: the client refuses to send
// them, and each side closes a connection on which it reads one.
#include "platform/engine/engine_test_support.h"
#include "platform/engine/frame_channel.h"
#include "platform/engine/runtime_folder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

namespace {

using namespace platform;
using enginetest::EngineTest;
using Bytes = std::vector<std::uint8_t>;

Bytes frame(const Bytes& body)
{
    Bytes out = frameHeader(body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// True when the peer closes the connection within five seconds.
bool peerCloses(int fd)
{
    const Deadline deadline(std::chrono::seconds(5));
    try {
        for (;;)
            receiveFrame(fd, deadline);
    } catch (const EngineError& error) {
        return error.failure() == EngineFailure::closed;
    }
}

class EngineLimits : public EngineTest {};

TEST_F(EngineLimits, ClientRefusesToSendWhatItWouldHaveToCut)
{
    startEngine("first-run yes\n");
    EngineControlProxy control = this->control();
    const std::vector<std::vector<std::string>> tooLarge = {
        std::vector<std::string>(kMaxFrameStrings + 1, "/p"),
        std::vector<std::string>(17, std::string(1024 * 1024, 'p')),
    };
    for (const auto& paths : tooLarge) {
        try {
            control.wipeFiles(paths);
            FAIL() << "sent " << paths.size() << " paths";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.failure(), EngineFailure::tooLarge);
        }
    }
    EXPECT_TRUE(control.isConnected()) << "nothing was sent, so the connection stays";
    EXPECT_TRUE(recorded().empty());

    const std::vector<std::string> atLimit(kMaxFrameStrings, "/p");
    control.wipeFiles(atLimit);
    const auto calls = recorded();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, std::vector<EngineValue>{EngineValue{atLimit}});
}

TEST_F(EngineLimits, EngineClosesOnOversizedOrMalformedFrames)
{
    startEngine("first-run yes\n");
    const auto path = engineSocketPath(enginetest::controlName());
    ASSERT_TRUE(path);
    const std::string selector = "completedFirstRun";
    Bytes badBool = {1, 0, 0, 0, static_cast<std::uint8_t>(selector.size())};
    badBool.insert(badBool.end(), selector.begin(), selector.end());
    badBool.insert(badBool.end(), {0, 0, 0, 1, 4, 2});
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"length above 16 MiB", frameHeader(kMaxFrameBody + 1)},
        {"length 2^32-1", {0xff, 0xff, 0xff, 0xff}},
        {"unknown kind", frame({9, 0, 0, 0, 0})},
        {"bool of 2", frame(badBool)},
        {"empty body", frame({})},
    };
    for (const auto& c : cases) {
        UniqueFd raw = enginetest::rawConnect(*path);
        ASSERT_TRUE(raw) << c.what;
        sendBytes(raw.get(), c.bytes, Deadline(std::chrono::seconds(5)));
        EXPECT_TRUE(peerCloses(raw.get())) << c.what;
    }
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(control().completedFirstRun()) << "the engine serves on";
}

TEST_F(EngineLimits, ClientClosesOnOversizedOrMalformedReplies)
{
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"length above 16 MiB", frameHeader(kMaxFrameBody + 1)},
        {"unknown type tag", frame({3, 0, 9})},
        {"bool of 2", frame({3, 0, 4, 2})},
        {"status 2", frame({3, 2, 4, 1})},
        {"a request for a reply", frame({1, 0, 0, 0, 1, 'x', 0, 0, 0, 0})},
        {"trailing byte", frame({3, 0, 4, 1, 0})},
        {"integer for a bool", frame({3, 0, 3, 0, 0, 0, 1})},
    };
    for (const auto& c : cases) {
        auto server = EngineDirectory::registerServer(enginetest::controlName());
        ASSERT_TRUE(server) << c.what;
        bool closed = false;
        std::thread engine([&] {
            pollfd waiting{server->descriptor(), POLLIN, 0};
            ::poll(&waiting, 1, 5000);
            auto connection = server->accept();
            if (!connection)
                return;
            try {
                const Deadline deadline(std::chrono::seconds(5));
                receiveFrame(connection->get(), deadline);
                sendBytes(connection->get(), c.bytes, deadline);
                closed = peerCloses(connection->get());
            } catch (const EngineError&) {
            }
        });
        if (auto proxy = EngineDirectory::lookup(enginetest::controlName()); !proxy) {
            ADD_FAILURE() << c.what << ": no proxy";
        } else {
            EngineControlProxy control(std::move(*proxy));
            control.setRequestTimeout(5);
            try {
                control.isFeatureAvailable(kFeatureShredding);
                ADD_FAILURE() << c.what << ": accepted";
            } catch (const EngineError& error) {
                EXPECT_EQ(error.failure(), EngineFailure::protocol) << c.what;
            }
            EXPECT_FALSE(control.isConnected()) << c.what;
        }
        engine.join();
        EXPECT_TRUE(closed) << c.what;
    }
}

} // namespace
