// The frame of the IMAP4b classes: one exception class per code, the message
// and location texts, the owned buffers in both kinds of memory, and the two
// ways errors leave through the C boundary.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <typeindex>
#include <typeinfo>

#include "QELsdk.h"
#include "imap/frame/buffer.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/exception.h"

using namespace QELProxy;

namespace {

std::type_index ThrownType(int code)
{
    try {
        QELException::ThrowIfIsQELErrorFunc("Op", 12, code);
    } catch (const QELException& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(std::string(e.what()), "QEL Error " + std::to_string(code) + ".");
        EXPECT_EQ(e.loc(), "Op:12");
        return typeid(e);
    }
    return typeid(void);
}

TEST(IMAPException, EachCodeThrowsItsOwnClass)
{
    const struct {
        int code;
        std::type_index type;
    } rows[] = {
        {-11999, typeid(QELOutOfMemoryException)},
        {-11987, typeid(QELUserAbortException)},
        {-11974, typeid(QELMatchNotFoundException)},
        {-11085, typeid(QELNetworkException)},
        {-11100, typeid(QELNetworkException)},
        {-11050, typeid(QELNetworkException)},
        {-11049, typeid(QELNetworkException)},
        {-11086, typeid(QELSocketsTimedOutException)},
        {-11097, typeid(QELSocketsNotConnectedException)},
        {-11969, typeid(QELNotConnectedException)},
        {-11989, typeid(QELWriteFailedException)},
        {-11990, typeid(QELReadFailedException)},
        {-12000, typeid(QELException)},
        {-11101, typeid(QELException)},
        {1, typeid(QELException)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ThrownType(row.code), row.type) << row.code;
    EXPECT_NO_THROW(QELException::ThrowIfIsQELErrorFunc("Op", 1, 0));
}

TEST(IMAPException, NetworkSubclassesAreCaughtAsNetworkFailures)
{
    for (int code : {-11990, -11989, -11969, -11097, -11086, -11085}) {
        EXPECT_THROW(QEL_THROW_IF_ERROR("Read", code), QELNetworkException) << code;
    }
    EXPECT_THROW(QEL_THROW_IF_ERROR("Match", -11974), QELException);
    try {
        QELException::Throw("Custom", 3, -11974, "own text");
    } catch (const QELMatchNotFoundException& e) {
        EXPECT_STREQ(e.what(), "own text");
    }
}

TEST(IMAPException, AddTraceAppendsALineToTheLocation)
{
    Exception e("ReadUntilTaggedReply", 1, "m");
    e.AddTrace("Caller", 7);
    EXPECT_EQ(e.loc(), "ReadUntilTaggedReply:1\nCaller:7");
    e.AddTrace("Outer", 70);
    EXPECT_EQ(e.loc(), "ReadUntilTaggedReply:1\nCaller:7\nOuter:70");
    EXPECT_STREQ(e.what(), "m");
}

TEST(IMAPBuffer, AdoptsAllocatesAndReleasesWithItsAllocator)
{
    auto* adopted = static_cast<char*>(std::malloc(5));
    std::memcpy(adopted, "hello", 5);
    Buffer<char, MallocAllocator> plain(adopted, 5);
    EXPECT_EQ(plain.data(), adopted);
    EXPECT_EQ(plain.size(), 5u);

    // alloc(0) on a full buffer releases the block and leaves it empty.
    EXPECT_EQ(plain.alloc(0), nullptr);
    EXPECT_EQ(plain.size(), 0u);
    EXPECT_TRUE(plain.empty());
    ASSERT_NE(plain.alloc(3), nullptr);
    EXPECT_EQ(plain.size(), 3u);

    Buffer<char, MallocAllocator> other;
    other.swap(plain);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(other.size(), 3u);
    Buffer<char, MallocAllocator> moved(std::move(other));
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(moved.size(), 3u);
}

TEST(IMAPBuffer, SecureBuffersLiveInSecureMemory)
{
    Buffer<unsigned char, QELSecureAllocator> secret(32);
    ASSERT_NE(secret.data(), nullptr);
    EXPECT_EQ(QELIsSecureData(secret.data()), 1);
    Buffer<unsigned char, MallocAllocator> plain(32);
    EXPECT_EQ(QELIsSecureData(plain.data()), 0);

    auto* block = static_cast<unsigned char*>(
        QELSecureAllocator::alloc(QELGetDefaultMemoryMgr(), 16));
    Buffer<unsigned char, QELSecureAllocator> adopted(block, 16);
    EXPECT_EQ(QELIsSecureData(adopted.data()), 1);
    adopted.alloc(8); // the adopted block goes back through QELFreeData
    EXPECT_EQ(adopted.size(), 8u);
    EXPECT_EQ(QELIsSecureData(adopted.data()), 1);
}

TEST(IMAPBuffer, AnImpossibleSizeIsBadAlloc)
{
    Buffer<uint64_t, MallocAllocator> huge;
    EXPECT_THROW(huge.alloc(static_cast<size_t>(-1) / 4), std::bad_alloc);
    EXPECT_TRUE(huge.empty());
}

TEST(IMAPCBoundary, ExceptionsBecomeCodes)
{
    EXPECT_EQ(QELProxyGuardedCall([] {}), 0);
    EXPECT_EQ(QELProxyGuardedCall([] { return QELError(-12001); }), -12001);
    EXPECT_EQ(QELProxyGuardedCall([] { QEL_THROW("Op", -11974); }), -11974);
    EXPECT_EQ(QELProxyGuardedCall([] { QEL_THROW("Op", -11085); }), -11085);
    EXPECT_EQ(QELProxyGuardedCall([] { throw std::bad_alloc(); }), -11980);
    EXPECT_EQ(QELProxyGuardedCall([] { throw std::out_of_range("x"); }), -11980);
    EXPECT_EQ(QELProxyGuardedCall([] { throw 5; }), -11980);

    bool ran = false;
    QELProxySwallowAll([&] {
        ran = true;
        throw std::bad_alloc();
    });
    EXPECT_TRUE(ran);
}

} // namespace
