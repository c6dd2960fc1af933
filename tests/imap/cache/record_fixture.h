// Fixture of the record tests: the cache tree fixture with a crypto context,
// a user whose secrets are installed from a user-secret record, and helpers
// that write and read records in memory.
#pragma once

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "QELsdk.h"
#include "imap/cache/imap_cache_io.h"
#include "cache_fixture.h"

namespace cacherecordtest {

using namespace QELProxy;
using cachetreetest::Bytes;
using cachetreetest::Owned;

inline const std::string kMagic("QEL Tesserand IMAP Cache File v1\0", 33);
inline const std::string kPassphrase(64, 'a');
inline const std::string kKey(64, '0');

inline std::string SecretRecord(const std::string& passphrase, const std::string& key)
{
    return kMagic + passphrase + std::string(1, '\0') + key + std::string(1, '\0');
}

// A malloc'd copy a reader takes over.
inline void Load(IMAPCacheReader& reader, const std::string& bytes)
{
    auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    reader.Adopt(copy, bytes.size(), std::free);
}

inline std::string Written(const IMAPCacheWriter& writer)
{
    return std::string(reinterpret_cast<const char*>(writer.Data()), writer.Used());
}

// The code a call throws; 0 when it returns.
template <class F> int CodeOf(F&& f)
{
    try {
        f();
    } catch (const QELException& e) {
        return e.code();
    }
    return 0;
}

class IMAPCacheRecordTest : public cachetreetest::IMAPCacheTreeTest {
protected:
    void SetUp() override
    {
        IMAPCacheTreeTest::SetUp();
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &sdk), 0);
        context.sdkContext = sdk;
        server = Server("s");
        user = User(server, "u");
        users.push_back(user);
        InstallSecrets(user, kPassphrase, kKey);
    }
    void TearDown() override
    {
        for (IMAPCacheMailbox* mailbox : boxes)
            mailbox->Release(&context);
        for (IMAPCacheUser* who : users)
            who->Release(&context);
        if (server != nullptr)
            server->Release(&context);
        IMAPCacheTreeTest::TearDown();
        QELFreeContext(sdk);
    }

    void InstallSecrets(IMAPCacheUser* who, const std::string& passphrase,
                        const std::string& key)
    {
        IMAPCacheReader reader(&context, who);
        Load(reader, SecretRecord(passphrase, key));
        who->ReadSecretRecord(reader);
    }
    IMAPCacheMailbox* Box(IMAPCacheUser* who, const std::string& name, unsigned uidValidity,
                          bool padded)
    {
        boxes.push_back(who->AcquireMailbox(&context, Bytes(name), name.size(), uidValidity,
                                            padded ? 1 : 0));
        return boxes.back();
    }
    void Put(IMAPCacheMailbox* mailbox, unsigned uid, const std::string& body,
             const std::string& envelope = "", const std::string& bodystructure = "")
    {
        Add(mailbox, uid, body, envelope, bodystructure)->Release();
    }
    std::string Plain(IMAPCacheMailbox* mailbox)
    {
        IMAPCacheWriter writer(&context, static_cast<IMAPCacheUser*>(nullptr), 0);
        mailbox->WritePlainRecord(writer);
        return Written(writer);
    }
    // Reads a plain form into the mailbox; the code thrown, or 0.
    int ReadPlain(IMAPCacheMailbox* mailbox, const std::string& plain, bool indexOnly)
    {
        IMAPCacheReader reader(&context, mailbox);
        Load(reader, plain);
        return CodeOf([&] { mailbox->ReadPlainRecord(&context, reader, indexOnly ? 1 : 0); });
    }

    // Another user of the same server with the same secrets: a second
    // mailbox of one name and UIDVALIDITY to load records into.
    IMAPCacheUser* OtherUser(const std::string& name)
    {
        users.push_back(User(server, name));
        InstallSecrets(users.back(), kPassphrase, kKey);
        return users.back();
    }
    // The message's state; released before returning.
    struct State {
        std::string body; // "<none:length>" when not held
        std::string envelope;
        std::string bodystructure;
        bool envelopePersisted;
        bool bodystructurePersisted;
        bool dirty;
    };
    std::optional<State> StateOf(IMAPCacheMailbox* mailbox, unsigned uid)
    {
        IMAPCacheMessage* message = mailbox->AddAndAcquireMessage(
            &context, nullptr, 0, nullptr, 0, nullptr, 0, uid, false);
        if (message == nullptr)
            return std::nullopt;
        State state{cachetreetest::BodyOf(message), "", "", message->IsEnvelopePersisted(),
                    message->IsBodystructurePersisted(), message->IsDirty()};
        const unsigned char* data = nullptr;
        unsigned long length = 0;
        if (message->PeekEnvelope(&context, &data, &length))
            state.envelope.assign(reinterpret_cast<const char*>(data), length);
        if (message->PeekBodystructure(&context, &data, &length))
            state.bodystructure.assign(reinterpret_cast<const char*>(data), length);
        message->Release();
        return state;
    }

    QELContext* sdk = nullptr;
    std::vector<IMAPCacheMailbox*> boxes;
    std::vector<IMAPCacheUser*> users;
    IMAPCacheServer* server = nullptr;
    IMAPCacheUser* user = nullptr;
};

} // namespace cacherecordtest
