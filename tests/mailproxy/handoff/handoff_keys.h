// A public OpenPGP key from the committed fixtures (Alice's unless named),
// in a database of its own, with a key set holding it: real crypto-layer
// objects for the hand-off's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "QELsdk.h"

namespace handofftest {

class FixtureKeys {
public:
    explicit FixtureKeys(QELContext* sdk, const char* file = "alice.pub.asc")
    {
        std::ifstream in(std::filesystem::path(QEL_TEST_DATA_DIR) / "openpgp" / file, std::ios::binary);
        std::ostringstream armored;
        armored << in.rdbuf();
        const std::string text = armored.str();
        EXPECT_EQ(QELImport(sdk, &db_, QELOInputBuffer(text.data(), static_cast<u32>(text.size())), QELOLastOption),
                  0);
        QELKeyIter* iter = nullptr;
        if (db_ != nullptr && QELNewKeyIterFromKeyDB(db_, &iter) == 0) {
            EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key_), 0);
            QELFreeKeyIter(iter);
        }
        if (key_ != nullptr) {
            EXPECT_EQ(QELNewOneKeySet(key_, &set_), 0);
        }
    }
    ~FixtureKeys()
    {
        QELFreeKeySet(set_);
        QELFreeKeyDB(db_);
    }
    FixtureKeys(const FixtureKeys&) = delete;
    FixtureKeys& operator=(const FixtureKeys&) = delete;

    QELKeyDB* db() const { return db_; }
    QELKeyDBObj* key() const { return key_; }
    QELKeySet* set() const { return set_; }
    // The same objects with a reference for an options record to own.
    QELKeyDB* dbRef() const
    {
        QELIncKeyDBRefCount(db_);
        return db_;
    }
    QELKeyDBObj* keyRef() const
    {
        QELIncKeyDBRefCount(db_);
        return key_;
    }
    QELKeySet* setRef() const
    {
        QELIncKeySetRefCount(set_);
        return set_;
    }

private:
    QELKeyDB* db_ = nullptr;
    QELKeyDBObj* key_ = nullptr;
    QELKeySet* set_ = nullptr;
};

} // namespace handofftest
