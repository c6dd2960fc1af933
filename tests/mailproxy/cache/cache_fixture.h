// Fixture of the message-cache tests: the library up with the real mail
// layer, mail contexts for three server identities, and helpers that add,
// peek at and hold messages by plain strings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/buffers/iovec.h"
#include "mailproxy/cache/cache_store.h"
#include "mailproxy/mail_fixture.h"

namespace cachetest {

inline const u8* Bytes(const std::string& s)
{
    return reinterpret_cast<const u8*>(s.data());
}

// A mail context of the given server identity.
class IdentifiedContext {
public:
    IdentifiedContext(u32 address, u16 port)
        : fProxy(std::make_unique<qeltest::HostedContext>(fHost, kQELProxyService_MsgWorkOnly))
    {
        EXPECT_EQ(fProxy->created(), kQELError_NoErr);
        EXPECT_EQ(QELProxyMailSetServerIdentityOption(fProxy->get(), address, port), 0);
    }
    QELProxyContextRef get() const { return fProxy->get(); }

private:
    qeltest::TestHost fHost;
    std::unique_ptr<qeltest::HostedContext> fProxy;
};

// Where a message lives.
struct Where {
    QELProxyContextRef context;
    std::string user;
    std::string mailbox;
    std::string key;
};

struct AddOptions {
    u8 decoded = 0;
    u8 dontCache = 0;
    u32 validity = 1;
};

// The bytes of a message, copied out while it is held.
inline std::string Contents(const QELProxyMailCacheMessage* message)
{
    return std::string(reinterpret_cast<const char*>(message->data), message->dataLength);
}

// Adds `bytes` (as an owned segment of a vector) and returns the message
// held, or none; `result` receives the code.
inline QELProxyMailCacheMessage* AddHeld(const Where& at, const std::string& bytes,
                                         AddOptions options = {}, QELError* result = nullptr)
{
    QELIOVec vector{};
    if (!bytes.empty()) {
        EXPECT_EQ(QELIOVecAppendDataCopy(&vector, bytes.data(), static_cast<u32>(bytes.size()), 1),
                  0);
    }
    QELProxyMailCacheMessage* message = nullptr;
    const QELError err = QELProxyMailCacheAddAndLockMessage(
        at.context, Bytes(at.user), static_cast<u32>(at.user.size()), Bytes(at.mailbox),
        static_cast<u32>(at.mailbox.size()), options.validity, Bytes(at.key),
        static_cast<u32>(at.key.size()), &vector, options.decoded, options.dontCache, &message);
    QELFreeIOVecData(&vector);
    if (result != nullptr)
        *result = err;
    return message;
}

// Adds and lets go at once; the code of the add.
inline QELError Add(const Where& at, const std::string& bytes, AddOptions options = {})
{
    QELError err = 0;
    QELProxyMailCacheUnlockMessage(AddHeld(at, bytes, options, &err));
    return err;
}

inline QELProxyMailCacheMessage* Retrieve(const Where& at)
{
    return QELProxyMailCacheRetrieveAndLockMessage(
        at.context, Bytes(at.user), static_cast<u32>(at.user.size()), Bytes(at.mailbox),
        static_cast<u32>(at.mailbox.size()), Bytes(at.key), static_cast<u32>(at.key.size()));
}

// The cached bytes, or none.
inline std::optional<std::string> Peek(const Where& at)
{
    QELProxyMailCacheMessage* message = Retrieve(at);
    if (message == nullptr)
        return std::nullopt;
    std::string bytes = Contents(message);
    QELProxyMailCacheUnlockMessage(message);
    return bytes;
}

inline QELError DeleteMailbox(const Where& at, u8 unlockedOnly)
{
    return QELProxyMailCacheDeleteMessagesInMailbox(
        at.context, Bytes(at.user), static_cast<u32>(at.user.size()), Bytes(at.mailbox),
        static_cast<u32>(at.mailbox.size()), unlockedOnly);
}

inline QELError CheckValidity(const Where& at, u32 validity)
{
    return QELProxyMailCacheCheckMailboxValidity(
        at.context, Bytes(at.user), static_cast<u32>(at.user.size()), Bytes(at.mailbox),
        static_cast<u32>(at.mailbox.size()), validity);
}

inline QELError DeleteOne(const Where& at)
{
    return QELProxyMailCacheDeleteMessage(
        at.context, Bytes(at.user), static_cast<u32>(at.user.size()), Bytes(at.mailbox),
        static_cast<u32>(at.mailbox.size()), Bytes(at.key), static_cast<u32>(at.key.size()));
}

// What a message costs in the cache's size.
inline u64 Cost(const Where& at, const std::string& bytes)
{
    return at.key.size() + bytes.size() + kQELProxyMailCacheMessageOverhead;
}

inline u32 ServerCount()
{
    return QELProxyTreeCountNodes(&gQELProxyMailCache.servers);
}

} // namespace cachetest

class MessageCacheTest : public MailLayerTest {
protected:
    void SetUp() override
    {
        MailLayerTest::SetUp();
        pop = std::make_unique<cachetest::IdentifiedContext>(0x7F000001, 110);
        otherPort = std::make_unique<cachetest::IdentifiedContext>(0x7F000001, 111);
        otherAddress = std::make_unique<cachetest::IdentifiedContext>(0x7F000002, 110);
    }
    void TearDown() override
    {
        // Every test lets go of what it held: an empty limit leaves nothing.
        QELProxyMailSetMaxMessageCacheSize(0);
        EXPECT_EQ(cachetest::ServerCount(), 0u);
        EXPECT_EQ(QELProxyMailCacheSize(), 0u);
        pop.reset();
        otherPort.reset();
        otherAddress.reset();
        MailLayerTest::TearDown();
    }

    // A place in the first server's INBOX of user "alice".
    cachetest::Where At(const std::string& key) const { return {pop->get(), "alice", "INBOX", key}; }

    std::unique_ptr<cachetest::IdentifiedContext> pop;
    std::unique_ptr<cachetest::IdentifiedContext> otherPort;
    std::unique_ptr<cachetest::IdentifiedContext> otherAddress;
};
