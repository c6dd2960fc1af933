// libFuzzer target: the pipeline's encrypt-and-sign step over whatever a
// mail client sends, as OpenPGP/MIME, S/MIME and partitioned, signing,
// encrypting or both (the first input byte chooses; alice's committed
// OpenPGP key and alice_ec's certificate). It must not crash or leak, must not write into
// the input, and every rewritten output must parse again.
#include "mail/process/process_message.h"
#include "mail/tree/mail_tree.h"

#include "QELproxy.h"
#include "QELsdk.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using qelfuzz::Context;

struct Keys {
    QELKeyDBObj* key = nullptr;  // signs
    QELKeySet* set = nullptr;    // the same key as recipient
};

Keys Load(const std::string& data, u32 format)
{
    Keys keys;
    QELKeyDB* db = nullptr;
    QELKeyIter* iter = nullptr;
    if (QELImport(Context(), &db, QELOInputBuffer(data.data(), static_cast<u32>(data.size())), QELOInputFormat(format),
                  QELOImportSecretKeys(1), QELOLastOption) == 0 &&
        QELNewKeyIterFromKeyDB(db, &iter) == 0 &&
        QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &keys.key) == 0)
        QELNewOneKeySet(keys.key, &keys.set);
    QELFreeKeyIter(iter);
    return keys;  // the database lives as long as the process
}

std::string ReadFixture(const std::string& path)
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

const Keys& OpenPGPKeys()
{
    static const Keys keys = Load(ReadFixture("openpgp/alice.sec.asc"), 1);
    return keys;
}

const Keys& SMIMEKeys()
{
    static const Keys keys = Load(ReadFixture("smime/alice_ec.pem") + ReadFixture("smime/alice_ec.key"), 12000);
    return keys;
}

QELError sIgnore(QELMailEvent*, void*)
{
    return 0;
}

void sCheck(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > UINT32_MAX)
        return 0;
    const u8 mode = data[0] % 9;
    ++data;
    --size;
    auto copy = std::make_unique<u8[]>(size ? size : 1);
    std::memcpy(copy.get(), data, size);

    const bool smime = mode >= 3 && mode < 6;
    // The partitioned format makes one public-key operation per part: a
    // 64 KiB input of empty parts is linear but takes seconds, which under a
    // loaded sanitizer run passes the per-input time limit. 8 KiB still holds
    // a few hundred parts.
    if (mode >= 6 && size > 8192)
        return 0;
    const bool openPGP = !smime;
    const Keys& keys = openPGP ? OpenPGPKeys() : SMIMEKeys();
    sCheck(keys.key != nullptr && keys.set != nullptr);
    QELMailProcessMessageOptions options{};
    options.eventProc = &sIgnore;
    options.encodeFormat = smime ? 'S' : mode < 3 ? 'M' : 'L';
    options.signingKey = mode % 3 != 1 ? keys.key : nullptr;
    options.encryptKeySet = mode % 3 != 0 ? keys.set : nullptr;
    QELIOVec output{};
    QELMailProcessMessageResult* result = nullptr;
    const QELError error =
        QELMailProcessMessage(Context(), copy.get(), static_cast<u32>(size), &output, &options, &result);
    sCheck(result != nullptr);
    if (error == 0 && result->changed) {
        std::string written;
        for (u32 i = 0; i < output.count; ++i)
            written.append(reinterpret_cast<const char*>(output.items[i].data), output.items[i].length);
        QELMailMessage* again = nullptr;
        sCheck(QELMailNewMessageFromData(Context(), reinterpret_cast<const u8*>(written.data()),
                                         static_cast<u32>(written.size()), nullptr, 1, &again) == 0);
        QELMailDeleteMessage(again);
    }
    if (error != 0)
        sCheck(output.count == 0);
    sCheck(std::memcmp(copy.get(), data, size) == 0);
    QELFreeIOVecData(&output);
    QELMailFreeProcessMessageResult(result);
    return 0;
}
