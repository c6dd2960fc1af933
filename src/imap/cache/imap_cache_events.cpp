// The cache event (type 66): the record operations that raise it and the
// host's answer to a fetch.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "QELsdk.h"
#include "core/journal/journal.h"
#include "core/service/event_dispatch.h"
#include "core/service/proxy_context.h"
#include "imap/cache/cache_io.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

enum CacheOperation : u32 {
    kFetchUserSecret = 1,
    kStoreUserSecret = 2,
    kStoreRecord = 3,
    kFetchRecord = 4,
    kDeleteRecord = 5,
};

// A record of the cache type with every byte zero, padding included.
QELProxyEvent sCacheEvent(QELProxyContext* context, u32 operation)
{
    QELProxyEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = kQELProxyEvent_Cache;
    event.context = context;
    event.data.cache.operation = operation;
    return event;
}

// The host's copy of a fetched record, freed unless handed on (also when
// the host set it and then answered an error). A store's data is lent by
// the cache and never freed here.
class HostCopy {
public:
    HostCopy(QELProxyCacheEvent& record, bool fetch) noexcept : record_(record), fetch_(fetch) {}
    ~HostCopy()
    {
        if (fetch_ && record_.data != nullptr)
            QELFreeData(record_.data);
    }
    HostCopy(const HostCopy&) = delete;
    HostCopy& operator=(const HostCopy&) = delete;

    void HandTo(unsigned char** data, unsigned long* length) noexcept
    {
        *data = record_.data;
        *length = record_.data != nullptr ? record_.length : 0;
        record_.data = nullptr;
    }

private:
    QELProxyCacheEvent& record_;
    bool fetch_;
};

void sCheckOuts(const char* where, unsigned char** data, unsigned long* length)
{
    if (data == nullptr || length == nullptr)
        QEL_THROW(where, kQELError_BadParameters);
    *data = nullptr;
    *length = 0;
}

} // namespace

void IMAPCacheIO::Raise(QELProxyEvent& event, const char* journalLabel, unsigned char** data,
                        unsigned long* length)
{
    // Without a handler there is no host to keep records.
    if (context_ == nullptr || context_->handler == nullptr)
        QEL_THROW(journalLabel, kQELError_BadParameters);
    std::optional<QELDBG_JournalNode> journal;
    if (QELDBG_Procs() != nullptr) {
        const u64 node = QELDBG_NewNode(journalLabel, QELDBG_GetJournal());
        if (node != 0) {
            QELDBG_PushJournal(node);
            journal.emplace(node);
        }
    }
    const bool fetch = data != nullptr && length != nullptr;
    HostCopy copy(event.data.cache, fetch);
    const QELError answer =
        QELProxyLibCallEventHandler(context_, context_->handler, context_->userValue, &event);
    QEL_THROW_IF_ERROR(journalLabel, answer);
    if (fetch)
        copy.HandTo(data, length);
}

void IMAPCacheIO::FetchUserSecret(unsigned char** data, unsigned long* length)
{
    sCheckOuts("FetchIMAPUserSecret", data, length);
    QELProxyEvent event = sCacheEvent(context_, kFetchUserSecret);
    Raise(event, "FetchIMAPUserSecret", data, length);
}

void IMAPCacheIO::StoreUserSecret(const unsigned char* data, unsigned long length)
{
    if (data == nullptr || length > UINT32_MAX)
        QEL_THROW("StoreIMAPUserSecret", kQELError_BadParameters);
    QELProxyEvent event = sCacheEvent(context_, kStoreUserSecret);
    event.data.cache.data = const_cast<u8*>(data);
    event.data.cache.length = u32(length);
    Raise(event, "StoreIMAPUserSecret", nullptr, nullptr);
}

void IMAPCacheIO::StoreRecord(const unsigned char* data, unsigned long length,
                              unsigned int importance)
{
    if (data == nullptr || length == 0 || length > UINT32_MAX || importance == 0)
        QEL_THROW("StoreIMAPCacheRecord", kQELError_BadParameters);
    std::string name;
    GetRecordName(name);
    QELProxyEvent event = sCacheEvent(context_, kStoreRecord);
    event.data.cache.data = const_cast<u8*>(data);
    event.data.cache.length = u32(length);
    event.data.cache.name = name.data();
    event.data.cache.importance = importance;
    Raise(event, "StoreIMAPCacheRecord", nullptr, nullptr);
}

void IMAPCacheIO::FetchRecord(unsigned char** data, unsigned long* length)
{
    sCheckOuts("FetchIMAPCacheRecord", data, length);
    std::string name;
    GetRecordName(name);
    QELProxyEvent event = sCacheEvent(context_, kFetchRecord);
    event.data.cache.name = name.data();
    Raise(event, "FetchIMAPCacheRecord", data, length);
}

void IMAPCacheIO::DeleteRecord()
{
    std::string name;
    GetRecordName(name);
    QELProxyEvent event = sCacheEvent(context_, kDeleteRecord);
    event.data.cache.name = name.data();
    Raise(event, "DeleteIMAPCacheRecord", nullptr, nullptr);
}

} // namespace QELProxy

QELError QELProxyCacheEventSetData(QELProxyEvent* event, const unsigned char* data,
                                   unsigned long length)
{
    // A record of another type holds other fields where the cache's are.
    if (event == nullptr || data == nullptr || event->type != kQELProxyEvent_Cache)
        return kQELError_BadParameters;
    QELProxyCacheEvent& record = event->data.cache;
    const bool fetch = record.operation == 1 || record.operation == 4;
    if (!fetch || record.data != nullptr || length > UINT32_MAX)
        return kQELError_BadParameters;
    QELMemoryMgr* manager = QELGetDefaultMemoryMgr();
    // One byte at least, so that an empty record still reads as set.
    const size_t size = length > 0 ? length : 1;
    void* copy = record.operation == 1 ? QELNewSecureData(manager, size, 0)
                                       : QELNewData(manager, size);
    if (copy == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(copy, data, length);
    record.data = static_cast<u8*>(copy);
    record.length = u32(length);
    return 0;
}
