// Keys for the integrity-header tests: the committed OpenPGP fixtures with
// their secret parts (alice signs and can be encrypted to; dave signs only),
// and signatures and messages made with them by the crypto layer.
#pragma once

#include "QELsdk.h"
#include "mail/key_fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace qeltest {

// A database with the fixture's keys, secret parts included; null on failure.
inline QELKeyDB* ImportSecretFixture(QELContext* context, const std::string& name)
{
    const std::string armored = ReadOpenPGPFixture(name);
    QELKeyDB* db = nullptr;
    if (armored.empty() || QELImport(context, &db, QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())),
                                     QELOImportSecretKeys(1), QELOLastOption) != 0)
        return nullptr;
    return db;
}

// The first primary key of a database (borrowed), or null.
inline QELKeyDBObj* FirstKeyOf(QELKeyDB* db)
{
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* key = nullptr;
    if (db == nullptr || QELNewKeyIterFromKeyDB(db, &iter) != 0)
        return nullptr;
    if (QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) != 0)
        key = nullptr;
    QELFreeKeyIter(iter);
    return key;
}

// QELEncode of `input` into an allocated buffer with the options; "" on failure.
template <typename... Options>
std::string EncodeWith(QELContext* context, const std::string& input, Options... options)
{
    void* out = nullptr;
    u32 length = 0;
    const QELError error =
        QELEncode(context, QELOInputBuffer(input.data(), static_cast<u32>(input.size())), options...,
                  QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
    EXPECT_EQ(error, 0);
    std::string bytes = out ? std::string(static_cast<const char*>(out), length) : std::string();
    QELFreeData(out);
    return bytes;
}

// A binary detached signature by `key` over `text`.
inline std::string DetachedSignature(QELContext* context, QELKeyDBObj* key, const std::string& text)
{
    return EncodeWith(context, text, QELODetachedSig(QELOLastOption), QELOSignWithKey(key, QELOLastOption),
                      QELOOutputFormat(1));
}

} // namespace qeltest
