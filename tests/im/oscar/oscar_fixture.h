// Tests of the OSCAR layer's frame: the library initialised around each test
// (both rows run the layer's init and cleanup), wire-format builders, commands
// made from bytes, and control of the layer's test seams.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "QELproxy.h"
#include "harness/test_host.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_wire.h"

namespace oscartest {

// Seams: a chain mutex whose lock or creation fails, and the loop's stand-in.
struct Seams {
    static std::atomic<pthread_mutex_t*> failLock;   // this mutex cannot be locked
    static std::atomic<int> failCreateAt;            // the n-th creation fails (1-based), 0 none
    static std::atomic<int> creations;               // creations seen
    static std::function<QELError(QELProxyContext*)> handleCommand; // none: the real loop
};

// Wire builders.
std::string U16(u16 value);
std::string U32(u32 value);
std::string Tlv(u16 type, const std::string& value);
std::string Snac(u16 family, u16 subtype, const std::string& data, u16 flags = 0, u32 requestID = 0);
std::string Flap(u8 channel, u16 sequence, const std::string& payload);
// Bytes as hexadecimal text, lower or upper case.
std::string Hex(const std::string& bytes, bool upper = false);

// The library initialised for the test.
class OSCARTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A context of row 5190 (or 4443) on a test host.
class OSCARConnection {
public:
    explicit OSCARConnection(u16 service = kQELProxyService_OSCAR);
    ~OSCARConnection();
    QELProxyContext* context() const;
    QELProxyOSCARContext* oscar() const { return QELProxyOSCARPart(context()); }
    qeltest::TestHost host;
    std::unique_ptr<qeltest::HostedContext> hosted;
};

// A command holding a copy of the bytes, position 0.
QELProxyOSCARCmd* MakeCommand(QELProxyContext* context, const std::string& bytes,
                              u16 kind = kOSCARStream_FLAP, u8 direction = kQELProxyDirection_FromClient);

// The command's bytes.
std::string Bytes(const QELProxyOSCARCmd* command);

} // namespace oscartest
