// qelhost's store of the IMAP cache's records, in the state folder:
//   imap-cache/records/  one file per record, named by the record's name
//                        (64 lowercase hexadecimal digits); encrypted
//   imap-cache/secrets/  one user-secret record per account: key material
//                        in clear
// Folders are 0700 and files 0600, both owned by qelhost's user. Names from
// the library are checked before any path is made of them, and every
// operation's file work runs under one lock. The store never evicts.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "QELproxy.h"

namespace qelhost {

inline constexpr char kIMAPCacheFolderName[] = "imap-cache";

class IMAPCacheStore {
public:
    // Makes the folders (mode 0700) under `stateDir` when missing; a folder
    // that group or others may use, or that another user owns, is refused
    // into `errors`. An empty `stateDir` leaves the store off.
    void open(const std::string& stateDir, std::vector<std::string>& errors);
    bool enabled() const { return !folder_.empty(); }
    // The imap-cache folder ("" while off) and its record count.
    const std::string& folder() const { return folder_; }
    size_t recordCount() const;

    // One cache event. `account` names the login of the event's session
    // ("" for none: the secret operations then answer -11987).
    QELError answer(QELProxyEvent& event, const std::string& account);

    // The handler of the library's shutdown save; `user` is the store.
    // Record operations only: the secret operations answer -11987.
    static QELError shutdownHandler(QELProxyEvent* event, void* user);

private:
    QELError answerOff(u32 operation);
    QELError fetch(QELProxyEvent& event, const std::string& path);
    QELError store(const QELProxyCacheEvent& record, const std::string& path);
    QELError remove(const std::string& path);

    std::string folder_;
    mutable std::mutex mutex_;
    std::atomic<bool> offLogged_{false};
};

// The file name of an account's user-secret record: the SHA-256, in
// lowercase hexadecimal, of the cache server name (the listener's
// cache-account, else "server=" + dotted address + ":" + port) and the
// login's user, each preceded by its length.
std::string IMAPCacheAccountKey(std::string_view server, std::string_view user);

// The cache server name a listener's sessions use; "" for none.
std::string IMAPCacheServerName(const std::string& cacheAccount, u32 address, u16 port);

} // namespace qelhost
