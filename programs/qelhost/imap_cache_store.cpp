#include "qelhost/imap_cache_store.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>

#include "qelhost/atomic_file.h"
#include "qelhost/file_access.h"
#include "qelhost/host_log.h"

namespace qelhost {
namespace {

constexpr char kSource[] = "imap-cache";
constexpr char kRecords[] = "records";
constexpr char kSecrets[] = "secrets";
// Well above any record the library writes; a larger file is not ours.
constexpr size_t kMaxRecordBytes = size_t{1} << 30;

enum : u32 { kFetchSecret = 1, kStoreSecret = 2, kStoreRecord = 3, kFetchRecord = 4, kDelete = 5 };

// Makes the folder (0700) when missing, then holds it to qelhost's rules.
std::string sFolderProblem(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return path + ": cannot make the folder: " + std::strerror(errno);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return path + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return path + ": not a folder";
    if (info.st_uid != ::geteuid())
        return path + ": owned by uid " + std::to_string(info.st_uid) + ", not qelhost's user (uid " +
               std::to_string(::geteuid()) + "); run chown " + std::to_string(::geteuid()) + " " +
               path;
    if ((info.st_mode & 077) != 0)
        return path + ": group or others may use this folder; run chmod 700 " + path;
    return {};
}

bool sIsRecordName(const char* name)
{
    if (name == nullptr)
        return false;
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        const char c = name[length];
        if (length >= 64 || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return length == 64;
}

const char* sOperationName(u32 operation)
{
    switch (operation) {
    case kFetchSecret: return "fetch secret";
    case kStoreSecret: return "store secret";
    case kStoreRecord: return "store record";
    case kFetchRecord: return "fetch record";
    case kDelete: return "delete record";
    default: return "unknown";
    }
}

} // namespace

void IMAPCacheStore::open(const std::string& stateDir, std::vector<std::string>& errors)
{
    folder_.clear();
    if (stateDir.empty())
        return;
    const std::string folder = stateDir + "/" + kIMAPCacheFolderName;
    // The state folder itself is made as the other state files make it.
    if (::mkdir(stateDir.c_str(), 0700) != 0 && errno != EEXIST) {
        errors.push_back(stateDir + ": cannot make the folder: " + std::strerror(errno));
        return;
    }
    for (const std::string& path :
         {folder, folder + "/" + kRecords, folder + "/" + kSecrets}) {
        if (std::string problem = sFolderProblem(path); !problem.empty()) {
            errors.push_back(problem);
            return;
        }
    }
    folder_ = folder;
}

size_t IMAPCacheStore::recordCount() const
{
    if (!enabled())
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string path = folder_ + "/" + kRecords;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return 0;
    size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        count += sIsRecordName(entry->d_name) ? 1 : 0;
    ::closedir(dir);
    return count;
}

QELError IMAPCacheStore::answerOff(u32 operation)
{
    // The library then makes no secrets, so no record follows.
    if (operation == kFetchSecret && !offLogged_.exchange(true))
        HostLog(LogLevel::Standard, kSource, "no state-dir: the IMAP cache is not persisted");
    return kQELError_UserAbort;
}

QELError IMAPCacheStore::answer(QELProxyEvent& event, const std::string& account)
{
    if (event.type != kQELProxyEvent_Cache)
        return kQELError_BadParameters;
    const QELProxyCacheEvent& record = event.data.cache;
    const u32 operation = record.operation;
    const bool secret = operation == kFetchSecret || operation == kStoreSecret;
    const bool named = operation >= kStoreRecord && operation <= kDelete;
    HostLogf(LogLevel::Debug, kSource, "%s %s: %u bytes, importance %u", sOperationName(operation),
             named && sIsRecordName(record.name) ? record.name : "-", unsigned{record.length},
             unsigned{record.importance});
    if (!enabled())
        return answerOff(operation);
    if (!secret && !named)
        return kQELError_BadParameters;
    if (secret && account.empty())
        return kQELError_UserAbort; // no login of this context: no account
    if (named && !sIsRecordName(record.name))
        return kQELError_BadParameters;
    const std::string path = secret ? folder_ + "/" + kSecrets + "/" + account
                                    : folder_ + "/" + kRecords + "/" + record.name;
    std::lock_guard<std::mutex> lock(mutex_);
    switch (operation) {
    case kFetchSecret:
    case kFetchRecord: return fetch(event, path);
    case kStoreSecret:
    case kStoreRecord: return store(record, path);
    default: return remove(path);
    }
}

QELError IMAPCacheStore::fetch(QELProxyEvent& event, const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
        return kQELError_NoErr; // none kept: answered without data
    std::string error;
    std::optional<CheckedFile> file = OpenChecked(path, FileSecrecy::Secret, error, FileLinks::Refuse);
    std::string bytes;
    if (!file || !ReadAll(*file, kMaxRecordBytes, bytes, error)) {
        HostLogf(LogLevel::Critical, kSource, "%s", error.c_str());
        return kQELError_FileIO;
    }
    const QELError err = QELProxyCacheEventSetData(
        &event, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // A user-secret record holds key material.
    ::explicit_bzero(bytes.data(), bytes.size());
    return err;
}

QELError IMAPCacheStore::store(const QELProxyCacheEvent& record, const std::string& path)
{
    if (record.data == nullptr)
        return kQELError_BadParameters;
    std::string error;
    if (!ReplaceFileAtomically(
            path, std::string_view(reinterpret_cast<const char*>(record.data), record.length),
            error)) {
        HostLogf(LogLevel::Critical, kSource, "%s", error.c_str());
        return kQELError_FileIO;
    }
    return kQELError_NoErr;
}

QELError IMAPCacheStore::remove(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        HostLogf(LogLevel::Critical, kSource, "cannot delete %s: %s", path.c_str(),
                 std::strerror(errno));
        return kQELError_FileIO;
    }
    return kQELError_NoErr;
}

QELError IMAPCacheStore::shutdownHandler(QELProxyEvent* event, void* user)
{
    if (event == nullptr || user == nullptr || event->type != kQELProxyEvent_Cache)
        return kQELError_NoErr;
    // The shutdown's context belongs to no login: no account's secrets.
    return static_cast<IMAPCacheStore*>(user)->answer(*event, std::string());
}

std::string IMAPCacheAccountKey(std::string_view server, std::string_view user)
{
    std::string joined = std::to_string(server.size()) + ":";
    joined += server;
    joined += std::to_string(user.size()) + ":";
    joined += user;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string IMAPCacheServerName(const std::string& cacheAccount, u32 address, u16 port)
{
    if (!cacheAccount.empty())
        return cacheAccount;
    if (address == 0 || port == 0)
        return {};
    return "server=" + std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) +
           "." + std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255) + ":" +
           std::to_string(port);
}

} // namespace qelhost
