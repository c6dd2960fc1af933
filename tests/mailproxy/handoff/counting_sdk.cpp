// The counting stand-in and the test program's definition of the options'
// hook.
#include "mailproxy/handoff/counting_sdk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "mailproxy/handoff/option_calls.h"

namespace handofftest {

namespace {
CountingSDK* gActive = nullptr;
}

struct CountingCalls {
    static CountingSDK& sdk() { return *gActive; }

    static QELError inc(const void* token)
    {
        if (QELError err = sdk().Acquire())
            return err;
        std::lock_guard lock(sdk().mutex_);
        auto found = sdk().refs_.find(token);
        if (found == sdk().refs_.end() || found->second <= 0) {
            ADD_FAILURE() << "reference taken on a released token";
            return kQELError_BadParameters;
        }
        ++found->second;
        return 0;
    }
    static QELError release(const void* token)
    {
        std::lock_guard lock(sdk().mutex_);
        auto found = sdk().refs_.find(token);
        if (found == sdk().refs_.end() || found->second <= 0) {
            ADD_FAILURE() << "token released more often than referenced";
            return kQELError_BadParameters;
        }
        --found->second;
        return 0;
    }
    static QELError incKeySet(QELKeySet* set) { return inc(set); }
    static QELError freeKeySet(QELKeySet* set) { return release(set); }
    static QELError incKeyDB(QELKeyDB* db) { return inc(db); }
    static QELError freeKeyDB(QELKeyDB* db) { return release(db); }
    static QELKeyDB* keyDBOf(QELKeyDBObj* key)
    {
        std::lock_guard lock(sdk().mutex_);
        auto found = sdk().keyDB_.find(key);
        return found != sdk().keyDB_.end() ? found->second : nullptr;
    }
    static QELError copyOptionList(QELOptionList* list, QELOptionList** copy)
    {
        *copy = nullptr;
        if (QELError err = sdk().Acquire())
            return err;
        std::lock_guard lock(sdk().mutex_);
        if (sdk().lists_.count(list) == 0) {
            ADD_FAILURE() << "copy of an unknown option list";
            return kQELError_BadParameters;
        }
        auto* made = static_cast<char*>(std::malloc(1));
        sdk().lists_.insert(made);
        *copy = reinterpret_cast<QELOptionList*>(made);
        return 0;
    }
    static QELError freeOptionList(QELOptionList* list)
    {
        std::lock_guard lock(sdk().mutex_);
        if (sdk().lists_.erase(list) == 0) {
            ADD_FAILURE() << "option list freed that the options never copied";
            return kQELError_BadParameters;
        }
        std::free(list);
        return 0;
    }
    static void* copyBytes(const void* bytes, size_t length)
    {
        if (sdk().Acquire() != 0)
            return nullptr;
        void* copy = std::malloc(length > 0 ? length : 1);
        std::memcpy(copy, bytes, length);
        return copy;
    }
};

namespace {
const QELProxyMailOptionCalls kCounting = {
    &CountingCalls::incKeySet,      &CountingCalls::freeKeySet,     &CountingCalls::incKeyDB,
    &CountingCalls::freeKeyDB,      &CountingCalls::keyDBOf,        &CountingCalls::copyOptionList,
    &CountingCalls::freeOptionList, &CountingCalls::copyBytes,
};
} // namespace

CountingSDK::CountingSDK()
{
    gActive = this;
}

CountingSDK::~CountingSDK()
{
    gActive = nullptr;
    for (char* token : tokens_)
        std::free(token);
    for (const void* list : lists_)
        std::free(const_cast<void*>(list));
}

QELError CountingSDK::Acquire()
{
    std::lock_guard lock(mutex_);
    ++acquired_;
    if (failAt_ > 0 && --failAt_ == 0)
        return -4242;
    return 0;
}

template <class T>
static T* sToken(std::set<char*>& tokens)
{
    char* token = static_cast<char*>(std::malloc(1));
    tokens.insert(token);
    return reinterpret_cast<T*>(token);
}

QELKeySet* CountingSDK::KeySet()
{
    std::lock_guard lock(mutex_);
    QELKeySet* set = sToken<QELKeySet>(tokens_);
    refs_[set] = 1;
    return set;
}

QELKeyDB* CountingSDK::KeyDB()
{
    std::lock_guard lock(mutex_);
    QELKeyDB* db = sToken<QELKeyDB>(tokens_);
    refs_[db] = 1;
    return db;
}

QELKeyDBObj* CountingSDK::Key(QELKeyDB* db)
{
    std::lock_guard lock(mutex_);
    QELKeyDBObj* key = sToken<QELKeyDBObj>(tokens_);
    keyDB_[key] = db;
    return key;
}

QELOptionList* CountingSDK::List()
{
    std::lock_guard lock(mutex_);
    auto* list = static_cast<char*>(std::malloc(1));
    lists_.insert(list);
    return reinterpret_cast<QELOptionList*>(list);
}

int CountingSDK::Refs(const void* token) const
{
    std::lock_guard lock(mutex_);
    auto found = refs_.find(token);
    return found != refs_.end() ? found->second : -1;
}

size_t CountingSDK::ListCopies() const
{
    std::lock_guard lock(mutex_);
    return lists_.size();
}

void CountingSDK::FailAt(int n)
{
    std::lock_guard lock(mutex_);
    failAt_ = n;
}

int CountingSDK::Acquired() const
{
    std::lock_guard lock(mutex_);
    return acquired_;
}

} // namespace handofftest

const QELProxyMailOptionCalls* QELProxyMailTestOptionCalls(void)
{
    return handofftest::gActive != nullptr ? &handofftest::kCounting : nullptr;
}
