// Keys, runs and output readers of the encrypt tests; see encrypt_fixture.h.
#include "mail/encrypt/encrypt_fixture.h"
#include "mail/key_fixtures.h"

#include "core/buffers/iovec.h"
#include "mail/tree/mail_headers.h"
#include "sdk/keys/key_set.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace encrypttest {

namespace {

QELKeyDB* sImport(QELContext* context, const std::string& data, u32 format)
{
    QELKeyDB* db = nullptr;
    EXPECT_EQ(QELImport(context, &db, QELOInputBuffer(data.data(), static_cast<u32>(data.size())),
                        QELOInputFormat(format), QELOImportSecretKeys(1), QELOLastOption),
              0);
    return db;
}

QELKeyDBObj* sKeyAt(QELKeyDB* db, u32 index)
{
    QELKeyIter* iter = nullptr;
    if (db == nullptr || QELNewKeyIterFromKeyDB(db, &iter) != 0)
        return nullptr;
    QELKeyDBObj* key = nullptr;
    for (u32 i = 0; i <= index; ++i) {
        if (QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) != 0)
            key = nullptr;
    }
    QELFreeKeyIter(iter);
    return key;
}

std::string sLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

std::string ReadFixture(const std::string& path)
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/" + path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

EncryptKeys::EncryptKeys(QELContext* context)
{
    QELKeyDB* pair = sImport(context, ReadFixture("openpgp/alice.sec.asc") + ReadFixture("openpgp/bob.sec.asc"), 1);
    dbs_.emplace_back(pair);
    alice = qeltest::FindKeyByFingerprint(pair, kAliceFingerprint);
    bob = qeltest::FindKeyByFingerprint(pair, kBobFingerprint);
    dbs_.emplace_back(sImport(context, ReadFixture("openpgp/carol.sec.asc"), 1));
    carol = sKeyAt(dbs_.back().get(), 0);
    dbs_.emplace_back(sImport(context, ReadFixture("openpgp/erin.pub.asc"), 1));
    erin = sKeyAt(dbs_.back().get(), 0);
    const std::string certificates = ReadFixture("smime/alice_rsa.pem") + ReadFixture("smime/alice_rsa.key") +
                                     ReadFixture("smime/alice_ec.pem") + ReadFixture("smime/alice_ec.key") +
                                     ReadFixture("smime/expired.pem") + ReadFixture("smime/expired.key");
    dbs_.emplace_back(sImport(context, certificates, 12000));
    aliceRSA = sKeyAt(dbs_.back().get(), 0);
    aliceEC = sKeyAt(dbs_.back().get(), 1);
    expired = sKeyAt(dbs_.back().get(), 2);
    EXPECT_TRUE(alice && bob && carol && erin && aliceRSA && aliceEC && expired);
}

QELKeySet* EncryptKeys::Set(const std::vector<QELKeyDBObj*>& keys, QELKeyDBObj* emptyOf)
{
    QELKeySet* set = nullptr;
    EXPECT_EQ(QELNewOneKeySet(keys.empty() ? emptyOf : keys.front(), &set), 0);
    if (set == nullptr)
        return nullptr;
    sets_.emplace_back(set);
    if (keys.empty())
        set->keys.clear();  // the layer offers no empty set; a host may hold one
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_EQ(QELAddKey(set, keys[i]), 0);
    return set;
}

Secured Secure(QELContext* context, const std::string& message, const QELMailEncryptAndSignOptions& options)
{
    Secured secured;
    MessagePtr tree = Parse(context, message);
    if (!tree)
        return secured;
    secured.error = QELMailEncryptAndSignMessage(context, tree.get(), &options, &secured.result);
    QELIOVec out{};
    EXPECT_EQ(QELMailAppendMessageToIOVec(&out, tree.get(), 0, 1), 0);
    for (u32 i = 0; i < out.count; ++i)
        secured.output.append(reinterpret_cast<const char*>(out.items[i].data), out.items[i].length);
    QELFreeIOVecData(&out);
    return secured;
}

MessagePtr Parse(QELContext* context, const std::string& text)
{
    QELMailMessage* message = nullptr;
    EXPECT_EQ(QELMailNewMessageFromData(context, reinterpret_cast<const u8*>(text.data()),
                                        static_cast<u32>(text.size()), nullptr, 1, &message),
              0);
    return MessagePtr(message);
}

std::string PartBytes(QELMailPart* part)
{
    const u8* data = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailPeekPartFullCache(part, &data, &length), 0);
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

std::string DecodedBody(QELMailPart* leaf)
{
    const u8* data = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailPeekPartData(leaf, 1, &data, &length), 0);
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

std::string TypeOf(QELMailPart* part)
{
    if (part == nullptr)
        return "(none)";
    return sLower(std::string(QELMailPeekPartType(part)) + "/" + QELMailPeekPartSubtype(part));
}

std::string Parameter(QELMailPart* part, const char* name)
{
    QELMailHeaderParameter* parameter = QELMailPeekPartHeaderParameter(part, "Content-Type", name);
    const char* value = parameter ? QELMailPeekPartHeaderParameterValue(parameter) : nullptr;
    return value ? value : "";
}

std::string FileName(QELMailPart* part)
{
    const char* name = QELMailPeekPartFilenameUTF8(part);
    return name ? name : "";
}

std::string HeaderValue(QELMailMessage* message, const char* name)
{
    const char* value = QELMailPeekHeaderValue(QELMailPeekMessageHeaders(message), name);
    return value ? value : "";
}

std::string Decrypt(QELContext* context, const std::string& data, QELKeyDB* db, u32 format, QELError* error)
{
    void* out = nullptr;
    u32 length = 0;
    *error = QELDecode(context, QELOInputBuffer(data.data(), static_cast<u32>(data.size())), QELOKeyDBRef(db),
                       QELOInputFormat(format), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                       QELOLastOption);
    std::string plain = out ? std::string(static_cast<char*>(out), length) : std::string();
    QELFreeData(out);
    return plain;
}

} // namespace encrypttest
