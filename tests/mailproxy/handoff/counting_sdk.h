// A counting stand-in for the crypto layer's reference calls of the
// process-message options: key sets, key databases and keys are plain
// tokens, every reference is counted per token, every option-list copy and
// byte copy is tracked, and any acquiring call can be made to fail. While a
// CountingSDK lives the options code uses it; it is safe across threads.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "QELsdk.h"

namespace handofftest {

class CountingSDK {
public:
    CountingSDK();
    ~CountingSDK();
    CountingSDK(const CountingSDK&) = delete;
    CountingSDK& operator=(const CountingSDK&) = delete;

    // Tokens: a key set and a key database hold a count; a key belongs to a
    // database. Every token starts with one reference, the test's own.
    QELKeySet* KeySet();
    QELKeyDB* KeyDB();
    QELKeyDBObj* Key(QELKeyDB* db);
    QELOptionList* List();  // an option list, as a record owns one

    int Refs(const void* token) const;
    // Option lists alive: the test's and the copies the options made
    // (footer and address copies go back with free(), which LeakSanitizer
    // watches).
    size_t ListCopies() const;
    // The n-th acquiring call from now (reference, list copy or byte copy;
    // 1: the next) fails; 0 disarms. Acquiring calls made so far.
    void FailAt(int n);
    int Acquired() const;

private:
    friend struct CountingCalls;
    QELError Acquire();

    mutable std::mutex mutex_;
    std::map<const void*, int> refs_;
    std::map<const void*, QELKeyDB*> keyDB_;
    std::set<const void*> lists_;
    std::set<char*> tokens_;
    int failAt_ = 0;
    int acquired_ = 0;
};

} // namespace handofftest
