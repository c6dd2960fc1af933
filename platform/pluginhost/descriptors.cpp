// Descriptors: typed bytes, and lists and records of descriptors keyed by
// four-character codes. Every call copies what it is given, so a caller
// keeps and disposes of its own descriptors.
#include "platform/pluginhost/plugin_host.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

struct Entry {
    QELKeyword key;
    QELDescType type;
    std::unique_ptr<QELDescData> data; // none for the null descriptor
};

} // namespace

struct QELDescData {
    std::vector<u8> bytes;     // a descriptor of bytes
    std::vector<Entry> items;  // a list or record
};

namespace {

constexpr QELError kCoercionFailed = kQELError_Unrecognized;

bool isContainerType(QELDescType type)
{
    return type == kQELTypeAEList || type == kQELTypeAERecord;
}

bool isContainer(const QELAEDesc* desc, QELDescType type)
{
    return desc && desc->descriptorType == type && desc->dataHandle;
}

bool isList(const QELAEDesc* desc)
{
    return isContainer(desc, kQELTypeAEList) || isContainer(desc, kQELTypeAERecord);
}

std::unique_ptr<QELDescData> copyData(const QELDescData* data)
{
    if (!data)
        return nullptr;
    auto copy = std::make_unique<QELDescData>();
    copy->bytes = data->bytes;
    copy->items.reserve(data->items.size());
    for (const Entry& item : data->items)
        copy->items.push_back({item.key, item.type, copyData(item.data.get())});
    return copy;
}

// Hands an owned copy to the caller's descriptor.
void give(QELDescType type, std::unique_ptr<QELDescData> data, QELAEDesc* result)
{
    result->descriptorType = data ? type : kQELTypeNull;
    result->dataHandle = data.release();
}

Entry entryOf(const QELAEDesc& item)
{
    return {0, item.dataHandle ? item.descriptorType : kQELTypeNull, copyData(item.dataHandle)};
}

Entry bytesEntry(QELDescType type, const void* bytes, size_t size)
{
    auto data = std::make_unique<QELDescData>();
    const u8* begin = static_cast<const u8*>(bytes);
    data->bytes.assign(begin, begin + size);
    return {0, type, std::move(data)};
}

bool validBytes(const void* bytes, size_t size)
{
    return bytes || size == 0;
}

// The item at a 1-based index, or null.
const Entry* nthItem(const QELAEDesc* list, long index)
{
    if (!isList(list) || index < 1 || static_cast<unsigned long>(index) > list->dataHandle->items.size())
        return nullptr;
    return &list->dataHandle->items[static_cast<size_t>(index - 1)];
}

QELError copyBytesOut(const std::vector<u8>& bytes, void* buffer, size_t maxSize, size_t* actualSize)
{
    if (!actualSize || (!buffer && maxSize > 0))
        return kQELError_BadParameters;
    if (const size_t size = std::min(maxSize, bytes.size()); size > 0)
        std::memcpy(buffer, bytes.data(), size);
    *actualSize = bytes.size();
    return kQELError_NoErr;
}

bool isPath(const std::vector<u8>& bytes)
{
    return !bytes.empty() && std::find(bytes.begin(), bytes.end(), 0) == bytes.end();
}

bool coerces(const Entry& item, QELDescType desiredType)
{
    if (!item.data || isContainerType(item.type) || item.type != desiredType)
        return false;
    return desiredType != kQELTypeFSRef || isPath(item.data->bytes);
}

template <typename Body>
QELError guarded(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    } catch (...) {
        return kQELError_InternalError;
    }
}

void putKeyed(QELAEDesc* record, QELKeyword key, Entry entry)
{
    entry.key = key;
    auto& items = record->dataHandle->items;
    const auto same = std::find_if(items.begin(), items.end(), [key](const Entry& e) { return e.key == key; });
    if (same != items.end())
        *same = std::move(entry);
    else
        items.push_back(std::move(entry));
}

} // namespace

void QELAEInitializeDesc(QELAEDesc* desc)
{
    if (desc)
        *desc = {kQELTypeNull, nullptr};
}

QELError QELAECreateDesc(QELDescType type, const void* bytes, size_t size, QELAEDesc* result)
{
    if (!result)
        return kQELError_BadParameters;
    QELAEInitializeDesc(result);
    if (isContainerType(type) || type == kQELTypeNull || !validBytes(bytes, size))
        return kQELError_BadParameters;
    return guarded([&] {
        Entry entry = bytesEntry(type, bytes, size);
        give(type, std::move(entry.data), result);
        return kQELError_NoErr;
    });
}

QELError QELAECreateList(int isRecord, QELAEDescList* result)
{
    if (!result)
        return kQELError_BadParameters;
    QELAEInitializeDesc(result);
    return guarded([&] {
        give(isRecord ? kQELTypeAERecord : kQELTypeAEList, std::make_unique<QELDescData>(), result);
        return kQELError_NoErr;
    });
}

QELError QELAEPutDesc(QELAEDescList* list, const QELAEDesc* item)
{
    if (!isList(list) || !item)
        return kQELError_BadParameters;
    return guarded([&] {
        list->dataHandle->items.push_back(entryOf(*item));
        return kQELError_NoErr;
    });
}

QELError QELAEPutPtr(QELAEDescList* list, QELDescType type, const void* bytes, size_t size)
{
    if (!isList(list) || isContainerType(type) || !validBytes(bytes, size))
        return kQELError_BadParameters;
    return guarded([&] {
        list->dataHandle->items.push_back(bytesEntry(type, bytes, size));
        return kQELError_NoErr;
    });
}

QELError QELAEPutKeyDesc(QELAERecord* record, QELKeyword key, const QELAEDesc* item)
{
    if (!isContainer(record, kQELTypeAERecord) || !item)
        return kQELError_BadParameters;
    return guarded([&] {
        putKeyed(record, key, entryOf(*item));
        return kQELError_NoErr;
    });
}

QELError QELAEPutKeyPtr(QELAERecord* record, QELKeyword key, QELDescType type, const void* bytes, size_t size)
{
    if (!isContainer(record, kQELTypeAERecord) || isContainerType(type) || !validBytes(bytes, size))
        return kQELError_BadParameters;
    return guarded([&] {
        putKeyed(record, key, bytesEntry(type, bytes, size));
        return kQELError_NoErr;
    });
}

QELError QELAECountItems(const QELAEDescList* list, long* count)
{
    if (!isList(list) || !count)
        return kQELError_BadParameters;
    *count = static_cast<long>(std::min<size_t>(list->dataHandle->items.size(), LONG_MAX));
    return kQELError_NoErr;
}

QELError QELAEGetNthPtr(const QELAEDescList* list, long index, QELDescType desiredType, QELKeyword* keyword,
                        QELDescType* typeCode, void* buffer, size_t maxSize, size_t* actualSize)
{
    const Entry* item = nthItem(list, index);
    if (!item || !actualSize || (!buffer && maxSize > 0))
        return kQELError_BadParameters;
    if (!coerces(*item, desiredType))
        return kCoercionFailed;
    if (keyword)
        *keyword = item->key;
    if (typeCode)
        *typeCode = item->type;
    return copyBytesOut(item->data->bytes, buffer, maxSize, actualSize);
}

QELError QELAEGetNthDesc(const QELAEDescList* list, long index, QELKeyword* keyword, QELAEDesc* result)
{
    if (!result)
        return kQELError_BadParameters;
    QELAEInitializeDesc(result);
    const Entry* item = nthItem(list, index);
    if (!item)
        return kQELError_BadParameters;
    return guarded([&] {
        give(item->type, copyData(item->data.get()), result);
        if (keyword)
            *keyword = item->key;
        return kQELError_NoErr;
    });
}

QELError QELAEGetKeyDesc(const QELAERecord* record, QELKeyword key, QELAEDesc* result)
{
    if (!result)
        return kQELError_BadParameters;
    QELAEInitializeDesc(result);
    if (!isContainer(record, kQELTypeAERecord))
        return kQELError_BadParameters;
    const auto& items = record->dataHandle->items;
    const auto found = std::find_if(items.begin(), items.end(), [key](const Entry& e) { return e.key == key; });
    if (found == items.end())
        return kQELError_BadParameters;
    return guarded([&] {
        give(found->type, copyData(found->data.get()), result);
        return kQELError_NoErr;
    });
}

QELError QELAEGetDescData(const QELAEDesc* desc, void* buffer, size_t maxSize, size_t* actualSize)
{
    if (!desc || !desc->dataHandle || isContainerType(desc->descriptorType))
        return kQELError_BadParameters;
    return copyBytesOut(desc->dataHandle->bytes, buffer, maxSize, actualSize);
}

QELError QELAEDuplicateDesc(const QELAEDesc* desc, QELAEDesc* result)
{
    if (!desc || !result)
        return kQELError_BadParameters;
    const QELAEDesc source = *desc; // read before the result is cleared
    QELAEInitializeDesc(result);
    return guarded([&] {
        give(source.descriptorType, copyData(source.dataHandle), result);
        return kQELError_NoErr;
    });
}

QELError QELAECoerceDesc(const QELAEDesc* desc, QELDescType toType, QELAEDesc* result)
{
    if (!desc || !result)
        return kQELError_BadParameters;
    const QELAEDesc source = *desc;
    QELAEInitializeDesc(result);
    if (!source.dataHandle)
        return kCoercionFailed;
    if (source.descriptorType == toType)
        return QELAEDuplicateDesc(&source, result);
    if (toType != kQELTypeAEList || isContainerType(source.descriptorType))
        return kCoercionFailed;
    return guarded([&] {
        auto list = std::make_unique<QELDescData>();
        list->items.push_back(entryOf(source));
        give(kQELTypeAEList, std::move(list), result);
        return kQELError_NoErr;
    });
}

void QELAEDisposeDesc(QELAEDesc* desc)
{
    if (!desc)
        return;
    delete desc->dataHandle;
    QELAEInitializeDesc(desc);
}
