#include "im/oscar/oscar_fixture.h"

#include "core/log/locks.h"
#include "core/text/byte_order.h"
#include "im/oscar/oscar_test_seams.h"

namespace oscartest {

std::atomic<pthread_mutex_t*> Seams::failLock{nullptr};
std::atomic<int> Seams::failCreateAt{0};
std::atomic<int> Seams::creations{0};
std::function<QELError(QELProxyContext*)> Seams::handleCommand;

std::string U16(u16 value)
{
    u8 bytes[2];
    QELUInt16ToEndian(value, 0, bytes);
    return std::string(reinterpret_cast<char*>(bytes), 2);
}

std::string U32(u32 value)
{
    u8 bytes[4];
    QELUInt32ToEndian(value, 0, bytes);
    return std::string(reinterpret_cast<char*>(bytes), 4);
}

std::string Tlv(u16 type, const std::string& value)
{
    return U16(type) + U16(static_cast<u16>(value.size())) + value;
}

std::string Snac(u16 family, u16 subtype, const std::string& data, u16 flags, u32 requestID)
{
    return U16(family) + U16(subtype) + U16(flags) + U32(requestID) + data;
}

std::string Flap(u8 channel, u16 sequence, const std::string& payload)
{
    return std::string("*") + static_cast<char>(channel) + U16(sequence) +
           U16(static_cast<u16>(payload.size())) + payload;
}

std::string Hex(const std::string& bytes, bool upper)
{
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    const char* digits = upper ? kUpper : kLower;
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

void OSCARTest::SetUp()
{
    ASSERT_EQ(QELProxyLibInit(), 0);
}

void OSCARTest::TearDown()
{
    EXPECT_EQ(QELProxyLibCleanup(), 0);
    Seams::failLock = nullptr;
    Seams::failCreateAt = 0;
    Seams::handleCommand = nullptr;
}

OSCARConnection::OSCARConnection(u16 service)
    : hosted(std::make_unique<qeltest::HostedContext>(host, service))
{
    EXPECT_EQ(hosted->created(), 0);
}

OSCARConnection::~OSCARConnection() = default;

QELProxyContext* OSCARConnection::context() const
{
    return hosted->get();
}

QELProxyOSCARCmd* MakeCommand(QELProxyContext* context, const std::string& bytes, u16 kind,
                              u8 direction)
{
    QELProxyOSCARCmd* command = sNewOscarCmd(context);
    EXPECT_NE(command, nullptr);
    command->streamKind = kind;
    command->direction = direction;
    command->bytes = sNewByteStream(context, reinterpret_cast<const u8*>(bytes.data()),
                                    static_cast<u32>(bytes.size()), 0);
    return command;
}

std::string Bytes(const QELProxyOSCARCmd* command)
{
    return std::string(reinterpret_cast<const char*>(command->bytes->bytes), command->bytes->length);
}

} // namespace oscartest

// The IM layer's seams, defined only in this test program.
extern "C" int QELimTestChainMutexLock(pthread_mutex_t* mutex)
{
    return mutex == oscartest::Seams::failLock.load() ? EINVAL : 0;
}

extern "C" int QELimTestChainMutexCreate(pthread_mutex_t*)
{
    const int at = ++oscartest::Seams::creations;
    return at == oscartest::Seams::failCreateAt.load() ? ENOMEM : 0;
}

extern "C" bool QELimTestHandleClientCommand(QELProxyContext* context, QELError* result)
{
    if (!oscartest::Seams::handleCommand)
        return false;
    *result = oscartest::Seams::handleCommand(context);
    return true;
}
