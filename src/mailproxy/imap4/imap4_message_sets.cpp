// Message sets over the core's balanced tree, and their sequence-set text.
#include "mailproxy/imap4/imap4_message_sets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

u32 sNumber(void* data)
{
    return static_cast<const QELProxyIMAP4IDMapNode*>(data)->number;
}

bool sAppend(QELProxyIMAP4IDMapToSequenceSetInfo& info, const char* bytes, size_t count)
{
    if (info.length + count + 1 > info.capacity) {
        size_t capacity = info.capacity < 64 ? 64 : info.capacity;
        while (capacity < info.length + count + 1)
            capacity *= 2;
        auto* grown = static_cast<char*>(std::realloc(info.text, capacity));
        if (grown == nullptr) {
            info.result = kQELError_OutOfMemory;
            return false;
        }
        info.text = grown;
        info.capacity = capacity;
    }
    std::memcpy(info.text + info.length, bytes, count);
    info.length += count;
    info.text[info.length] = '\0';
    return true;
}

bool sWriteRun(QELProxyIMAP4IDMapToSequenceSetInfo& info)
{
    if (info.runStart == 0)
        return true;
    char item[32];
    const char* prefix = info.length != 0 ? "," : "";
    const int count =
        info.runLength == 1
            ? std::snprintf(item, sizeof item, "%s%u", prefix, info.runStart)
            : std::snprintf(item, sizeof item, "%s%u:%u", prefix, info.runStart,
                            info.runStart + info.runLength - 1);
    return count > 0 && sAppend(info, item, static_cast<size_t>(count));
}

bool sSequenceSetTraverse(void* data, void* arg)
{
    auto& info = *static_cast<QELProxyIMAP4IDMapToSequenceSetInfo*>(arg);
    const u32 number = sNumber(data);
    if (info.runStart != 0 && number == info.runStart + info.runLength) {
        ++info.runLength;
        return true;
    }
    if (!sWriteRun(info))
        return false;
    info.runStart = number;
    info.runLength = 1;
    return true;
}

} // namespace

int QELProxyIMAP4IDMapCompare(void* a, void* b)
{
    const u32 left = sNumber(a);
    const u32 right = sNumber(b);
    return left < right ? -1 : (left > right ? 1 : 0);
}

void QELProxyIMAP4IDMapDelete(void* data)
{
    std::free(data);
}

QELError QELProxyIMAP4IDMapAdd(QELProxyTree** set, u32 number)
{
    auto* node = static_cast<QELProxyIMAP4IDMapNode*>(std::malloc(sizeof(QELProxyIMAP4IDMapNode)));
    if (node == nullptr)
        return kQELError_OutOfMemory;
    node->number = number;
    if (QELProxyTreeAdd(set, &QELProxyIMAP4IDMapCompare, node, &QELProxyIMAP4IDMapDelete) ==
        nullptr) {
        std::free(node);
        return kQELError_OutOfMemory;
    }
    return kQELError_NoErr;
}

bool QELProxyIMAP4IDMapContains(QELProxyTree** set, u32 number)
{
    QELProxyIMAP4IDMapNode key{number};
    return QELProxyTreeSearch(set, &QELProxyIMAP4IDMapCompare, &key) != nullptr;
}

bool QELProxyIMAP4IDMapRemove(QELProxyTree** set, u32 number)
{
    QELProxyIMAP4IDMapNode key{number};
    return QELProxyTreeDelete(set, &QELProxyIMAP4IDMapCompare, &key, &QELProxyIMAP4IDMapDelete);
}

void QELProxyIMAP4IDMapFree(QELProxyTree** set)
{
    QELProxyTreeCleanup(set, &QELProxyIMAP4IDMapDelete);
}

bool QELProxyIMAP4AddIDMapTraverse(void* data, void* arg)
{
    return QELProxyIMAP4IDMapAdd(static_cast<QELProxyTree**>(arg), sNumber(data)) ==
           kQELError_NoErr;
}

bool QELProxyIMAP4SubtractIDMapTraverse(void* data, void* arg)
{
    QELProxyIMAP4IDMapRemove(static_cast<QELProxyTree**>(arg), sNumber(data));
    return true;
}

bool QELProxyIMAP4SplitTraversalProc(void* data, void* arg)
{
    auto& info = *static_cast<QELProxyIMAP4SplitIDMapInfo*>(arg);
    if (info.left == 0)
        return false;
    const QELError err = QELProxyIMAP4IDMapAdd(info.destination, sNumber(data));
    if (err != kQELError_NoErr) {
        info.result = err;
        return false;
    }
    info.moved = 1;
    --info.left;
    return true;
}

bool QELProxyIMAP4SplitCleanupTraversalProc(void* data, void* arg)
{
    auto& info = *static_cast<QELProxyIMAP4SplitIDMapInfo*>(arg);
    if (info.left == 0)
        return false;
    QELProxyIMAP4IDMapRemove(info.source, sNumber(data));
    --info.left;
    return true;
}

QELError QELProxyIMAP4SplitIDMap(QELProxyTree** source, QELProxyTree** destination, u32 n)
{
    if (source == nullptr || destination == nullptr)
        return kQELError_BadParameters;
    QELProxyIMAP4IDMapFree(destination);
    QELProxyIMAP4SplitIDMapInfo info{source, destination, n, 0, kQELError_NoErr};
    QELProxyTreeTraverse(source, &QELProxyIMAP4SplitTraversalProc, &info);
    if (info.result != kQELError_NoErr) {
        QELProxyIMAP4IDMapFree(destination);
        return info.result;
    }
    info.left = n;
    QELProxyTreeTraverse(destination, &QELProxyIMAP4SplitCleanupTraversalProc, &info);
    return kQELError_NoErr;
}

QELError QELProxyIMAP4IDMapToSequenceSet(QELProxyTree** set, char** text)
{
    if (text == nullptr)
        return kQELError_BadParameters;
    *text = nullptr;
    if (set == nullptr)
        return kQELError_BadParameters;
    QELProxyIMAP4IDMapToSequenceSetInfo info{};
    info.result = kQELError_NoErr;
    if (QELProxyTreeTraverse(set, &sSequenceSetTraverse, &info))
        sWriteRun(info);
    if (info.result != kQELError_NoErr) {
        std::free(info.text);
        return info.result;
    }
    *text = info.text;
    return kQELError_NoErr;
}
