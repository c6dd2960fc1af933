// What qelhost sets up before it serves, in the host contract's order: the
// logging handler and levels, the journal path, the library, the tuning
// string (then new-imap=0 when a listener asks for the classic IMAP proxy),
// the secrets, the SDK context and the shared key database; then
// the listeners' TLS contexts (their files read under the permission rules),
// the outgoing rules' signers and a probe of each listener's service. Torn
// down in reverse: library cleanup, the database, the SDK context.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qelhost/host_config.h"
#include "qelhost/im_policy.h"
#include "qelhost/imap_cache_store.h"
#include "qelhost/key_queries.h"
#include "qelhost/sdk_handles.h"
#include "qelhost/secure_buffer.h"
#include "qelhost/tls_contexts.h"

namespace qelhost {

class HostRuntime {
public:
    HostRuntime() = default;
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    // Every step that can run; each failure appended to `errors`. Steps that
    // need the library are skipped when it did not start.
    void start(const HostConfig& config, std::vector<std::string>& errors);

    QELContext* sdk() const { return sdk_.get(); }
    QELKeyDB* keys() const { return db_.get(); }
    const SecureBuffer* cookie() const { return cookie_ ? &*cookie_ : nullptr; }
    const SecureBuffer* passphrase() const { return passphrase_ ? &*passphrase_ : nullptr; }
    KeyCounts keyCounts() const { return CountKeys(db_.get()); }
    // The TLS contexts of each listener, in the file's order.
    const std::vector<ListenerTls>& listenerTls() const { return tls_; }
    // The IM answers' snapshot, swapped on SIGHUP.
    ImPolicyStore& imPolicy() { return im_; }
    // The IMAP cache's records under state-dir (off without one).
    IMAPCacheStore& imapCacheStore() { return imapCache_; }
    // Saves the IMAP cache through the store: once every connection has
    // ended, before the library's cleanup.
    void saveIMAPCache();

private:
    bool startLibrary(const HostConfig& config, std::vector<std::string>& errors);
    bool useClassicIMAP(const HostConfig& config, std::vector<std::string>& errors);
    bool setSentItemsFolders(const HostConfig& config, std::vector<std::string>& errors);
    void readSecrets(const HostConfig& config, std::vector<std::string>& errors);
    void makeTlsContexts(const HostConfig& config, std::vector<std::string>& errors);
    bool makeKeyDatabase(std::vector<std::string>& errors);
    void checkSigners(const HostConfig& config, std::vector<std::string>& errors);
    void checkStoredKey(const HostConfig& config, std::vector<std::string>& errors);
    void probeServices(const HostConfig& config, std::vector<std::string>& errors);

    bool libraryStarted_ = false;
    SdkContextPtr sdk_;
    KeyDBPtr db_; // freed before the context
    std::optional<SecureBuffer> passphrase_;
    std::optional<SecureBuffer> cookie_;
    std::vector<ListenerTls> tls_;
    ImPolicyStore im_;
    IMAPCacheStore imapCache_;
};

} // namespace qelhost
