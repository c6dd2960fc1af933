// The self-test's cache-event handler: every record a file of the test's
// private folder. Files are opened without following links, secret files
// are forced to owner-only access, and a name that could leave the folder
// is refused: this handler keeps the user secrets in clear and is no model
// for a real host, which names secret records by a hash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/journal/journal_link.h"
#include "imap/cache/imap_cache_selftest.h"

namespace QELProxy {

namespace {

constexpr size_t kNameSize = 1000;

std::mutex gFolderLock;
std::string gFolder;

std::string Folder()
{
    std::lock_guard lock(gFolderLock);
    return gFolder;
}

enum : u32 {
    kFetchSecret = 1,
    kStoreSecret = 2,
    kStoreRecord = 3,
    kFetchRecord = 4,
    kDeleteRecord = 5,
};

// "_r_NAME" or "_s_SERVER_USER", cut to the buffer; empty without the
// names it needs. False when a name could reach outside the folder.
bool FileName(const QELProxyCacheEvent& cache, const IMAPCacheTestNames* names, bool secret,
              char (&out)[kNameSize])
{
    out[0] = '\0';
    if (secret) {
        if (names == nullptr || names->server == nullptr || names->user == nullptr)
            return true;
        if (std::strchr(names->server, '/') != nullptr || std::strchr(names->user, '/') != nullptr)
            return false;
        std::snprintf(out, sizeof out, "_s_%s_%s", names->server, names->user);
        return true;
    }
    if (cache.name == nullptr)
        return true;
    if (std::strchr(cache.name, '/') != nullptr)
        return false;
    std::snprintf(out, sizeof out, "_r_%s", cache.name);
    return true;
}

std::string PathOf(const char* name)
{
    const std::string folder = Folder();
    if (folder.empty() || name[0] == '\0')
        return {};
    return folder + "/" + name;
}

// The whole file in one malloc'd block; null when it is missing, cannot be
// opened or read whole, or is empty.
unsigned char* ReadWhole(const char* name, size_t* size)
{
    const std::string path = PathOf(name);
    if (path.empty())
        return nullptr;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    unsigned char* bytes = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        *size = size_t(info.st_size);
        bytes = static_cast<unsigned char*>(std::malloc(*size));
        if (bytes != nullptr && read(fd, bytes, *size) != ssize_t(*size)) {
            std::free(bytes);
            bytes = nullptr;
        }
    }
    close(fd);
    return bytes;
}

QELError WriteWhole(const char* name, const u8* data, u32 length, bool secret)
{
    const std::string path = PathOf(name);
    const int fd = path.empty() ? -1
                                : open(path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // An existing file keeps its mode when truncated.
    FILE* file = fd >= 0 && (!secret || fchmod(fd, 0600) == 0) ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0)
            close(fd);
        std::fprintf(stderr, "FAILED to open file %s for writing .\n", name);
        return kQELError_FileIO;
    }
    const bool written = length == 0 || (data != nullptr && std::fwrite(data, length, 1, file) == 1);
    if (!written || std::fflush(file) != 0) {
        std::fprintf(stderr, "FAILED to write data (%d).\n", std::ferror(file));
        std::fclose(file);
        return kQELError_FileIO;
    }
    return std::fclose(file) == 0 ? 0 : kQELError_FileIO;
}

QELError Fetch(QELProxyEvent* event, const char* name)
{
    size_t size = 0;
    unsigned char* bytes = ReadWhole(name, &size);
    if (bytes == nullptr)
        return kQELError_FileIO;
    const QELError err = QELProxyCacheEventSetData(event, bytes, size);
    std::free(bytes);
    return err;
}

void Journal(const QELProxyCacheEvent& cache, QELError result)
{
    const u64 current = QELProxyJournalLoaded() ? QELDBG_GetJournal() : 0;
    if (current == 0)
        return;
    const u64 node = QELDBG_NewNode("cache-event", current);
    QELDBG_SetInteger(node, "size", i32(cache.length));
    QELDBG_SetInteger(node, "op", i32(cache.operation));
    QELDBG_SetInteger(node, "importance", i32(cache.importance));
    QELDBG_SetText(node, "record", cache.name != nullptr ? cache.name : "");
    if (cache.operation == kStoreRecord || cache.operation == kStoreSecret) {
        const u64 buffer = QELDBG_NewNode("cache-event-buf", node);
        QELDBG_SetInteger(buffer, "size", i32(cache.length));
        if (cache.operation == kStoreRecord && cache.data != nullptr)
            QELDBG_SetBytes(buffer, cache.data, cache.length);
        QELDBG_EndNode(buffer);
    }
    if (result != 0) {
        QELDBG_SetNote(node, "the cache event failed");
        QELDBG_SetInteger(node, "result", result);
    }
    QELDBG_EndNode(node);
}

QELError Answer(QELProxyEvent* event, const IMAPCacheTestNames* names)
{
    QELProxyCacheEvent& cache = event->data.cache;
    const u32 op = cache.operation;
    if (op < kFetchSecret || op > kDeleteRecord)
        return kQELError_BadParameters;
    char name[kNameSize];
    if (!FileName(cache, names, op == kFetchSecret || op == kStoreSecret, name))
        return kQELError_BadParameters;
    switch (op) {
    case kFetchSecret:
    case kFetchRecord:
        return Fetch(event, name);
    case kStoreSecret:
    case kStoreRecord:
        return WriteWhole(name, cache.data, cache.length, op == kStoreSecret);
    default: {
        const std::string path = PathOf(name);
        return !path.empty() && unlink(path.c_str()) == 0 ? 0 : kQELError_FileIO;
    }
    }
}

} // namespace

void SetIMAPCacheTestFolder(const std::string& folder)
{
    std::lock_guard lock(gFolderLock);
    gFolder = folder;
}

QELError sIMAPCacheEventHandler(QELProxyEvent* event, void* userValue)
{
    if (event == nullptr || event->type != kQELProxyEvent_Cache)
        return kQELError_BadParameters;
    QELProxyCacheEvent& cache = event->data.cache;
    QELError result = kQELError_OutOfMemory;
    try {
        result = Answer(event, static_cast<const IMAPCacheTestNames*>(userValue));
    } catch (...) {
    }
    Journal(cache, result);
    return result;
}

} // namespace QELProxy
