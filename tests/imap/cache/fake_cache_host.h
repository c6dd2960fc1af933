// An in-memory host for cache events (type 66): records by name, one
// user-secret record per account, counts per operation, faults injected per
// operation and per call, and a watch that the handler is never entered from
// inside itself. Thread-safe; a context is tied to an account by Attach.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QELproxy.h"
#include "core/service/proxy_context.h"

namespace cachehosttest {

enum CacheOp : u32 {
    kOpFetchSecret = 1,
    kOpStoreSecret = 2,
    kOpStoreRecord = 3,
    kOpFetchRecord = 4,
    kOpDeleteRecord = 5,
};

// One event as the host saw it.
struct SeenEvent {
    u32 operation = 0;
    std::string name;    // "" for none
    u32 length = 0;      // of the data given (stores)
    u32 importance = 0;
    u32 reserved = 0;
    std::string account; // of the context ("" for one not attached)
    bool answeredWithData = false;
};

class FakeCacheHost {
public:
    // Events raised on `context` reach this host, for `account`.
    void Attach(QELProxyContext& context, const std::string& account);
    // The same account binding, for a context whose own host passes the
    // cache events on to Handler.
    void Account(const QELProxyContext& context, const std::string& account);
    static QELError Handler(QELProxyEvent* event, void* user);

    // Every call of the operation is answered with `code`; with `setFirst`
    // a fetch's data is set before the error.
    void Fail(u32 operation, QELError code, bool setFirst = false);
    // Only the call of that number (1 for the first) of the operation.
    void FailCall(u32 operation, unsigned call, QELError code);
    void ClearFaults();

    void PutRecord(const std::string& name, const std::string& bytes);
    void PutSecret(const std::string& account, const std::string& bytes);
    std::optional<std::string> Record(const std::string& name) const;
    std::optional<std::string> Secret(const std::string& account) const;
    size_t RecordCount() const;

    unsigned Count(u32 operation) const;
    std::vector<SeenEvent> Seen() const;
    void ClearSeen();
    // Whether the handler was ever entered while it ran on the same thread.
    bool Reentered() const { return reentered_.load(); }

private:
    QELError Answer(QELProxyEvent* event);

    mutable std::mutex mutex_;
    std::map<const QELProxyContext*, std::string> accounts_;
    std::map<std::string, std::string> records_;
    std::map<std::string, std::string> secrets_;
    std::map<u32, std::pair<QELError, bool>> always_;
    std::map<std::pair<u32, unsigned>, QELError> once_;
    std::map<u32, unsigned> counts_;
    std::vector<SeenEvent> seen_;
    std::atomic<bool> reentered_{false};
};

} // namespace cachehosttest
