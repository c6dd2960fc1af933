#include "fake_cache_host.h"

namespace cachehosttest {

namespace {

thread_local int tDepth = 0;

struct DepthScope {
    DepthScope() { ++tDepth; }
    ~DepthScope() { --tDepth; }
};

} // namespace

void FakeCacheHost::Attach(QELProxyContext& context, const std::string& account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    context.handler = &FakeCacheHost::Handler;
    context.userValue = this;
    accounts_[&context] = account;
}

void FakeCacheHost::Account(const QELProxyContext& context, const std::string& account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_[&context] = account;
}

QELError FakeCacheHost::Handler(QELProxyEvent* event, void* user)
{
    auto* host = static_cast<FakeCacheHost*>(user);
    if (tDepth != 0)
        host->reentered_ = true;
    DepthScope depth;
    if (event == nullptr || event->type != kQELProxyEvent_Cache)
        return 0;
    return host->Answer(event);
}

QELError FakeCacheHost::Answer(QELProxyEvent* event)
{
    QELProxyCacheEvent& record = event->data.cache;
    std::lock_guard<std::mutex> lock(mutex_);
    SeenEvent seen;
    seen.operation = record.operation;
    seen.name = record.name != nullptr ? record.name : "";
    seen.length = record.length;
    seen.importance = record.importance;
    seen.reserved = record.reserved;
    const auto account = accounts_.find(event->context);
    seen.account = account != accounts_.end() ? account->second : "";
    const unsigned call = ++counts_[record.operation];

    std::optional<std::string> found;
    switch (record.operation) {
    case kOpFetchSecret:
        if (secrets_.count(seen.account) != 0)
            found = secrets_[seen.account];
        break;
    case kOpFetchRecord:
        if (records_.count(seen.name) != 0)
            found = records_[seen.name];
        break;
    default:
        break;
    }
    QELError answer = 0;
    bool setFirst = false;
    if (const auto fault = once_.find({record.operation, call}); fault != once_.end()) {
        answer = fault->second;
    } else if (const auto always = always_.find(record.operation); always != always_.end()) {
        answer = always->second.first;
        setFirst = always->second.second;
    }
    if (found && (answer == 0 || setFirst)) {
        QELProxyCacheEventSetData(event, reinterpret_cast<const unsigned char*>(found->data()),
                                  found->size());
        seen.answeredWithData = true;
    }
    if (answer == 0) {
        const std::string bytes(reinterpret_cast<const char*>(record.data),
                                record.data != nullptr ? record.length : 0);
        if (record.operation == kOpStoreSecret)
            secrets_[seen.account] = bytes;
        else if (record.operation == kOpStoreRecord)
            records_[seen.name] = bytes;
        else if (record.operation == kOpDeleteRecord)
            records_.erase(seen.name);
    }
    seen_.push_back(seen);
    return answer;
}

void FakeCacheHost::Fail(u32 operation, QELError code, bool setFirst)
{
    std::lock_guard<std::mutex> lock(mutex_);
    always_[operation] = {code, setFirst};
}

void FakeCacheHost::FailCall(u32 operation, unsigned call, QELError code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    once_[{operation, call}] = code;
}

void FakeCacheHost::ClearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    always_.clear();
    once_.clear();
}

void FakeCacheHost::PutRecord(const std::string& name, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    records_[name] = bytes;
}

void FakeCacheHost::PutSecret(const std::string& account, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    secrets_[account] = bytes;
}

std::optional<std::string> FakeCacheHost::Record(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = records_.find(name);
    if (found == records_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> FakeCacheHost::Secret(const std::string& account) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = secrets_.find(account);
    if (found == secrets_.end())
        return std::nullopt;
    return found->second;
}

size_t FakeCacheHost::RecordCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

unsigned FakeCacheHost::Count(u32 operation) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = counts_.find(operation);
    return found != counts_.end() ? found->second : 0;
}

std::vector<SeenEvent> FakeCacheHost::Seen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void FakeCacheHost::ClearSeen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
    counts_.clear();
}

} // namespace cachehosttest
