// Starting and stopping the library, the crypto layer's objects and the
// secrets; checks that need them (signers, services).
#include "qelhost/host_runtime.h"

#include "QELproxy.h"
#include "qelhost/event_handler.h"
#include "qelhost/file_access.h"
#include "qelhost/host_log.h"
#include "qelhost/imap_proxy_choice.h"
#include "qelhost/key_queries.h"
#include "qelhost/key_store.h"
#include "qelhost/store_and_proxy_files.h"

namespace qelhost {
namespace {

constexpr size_t kMaxSecretBytes = 64 * 1024;

std::string sAt(const HostConfig& config, int line)
{
    return config.file + ":" + std::to_string(line) + ": ";
}

// The cookie goes out raw in a one-line reply: a CR, LF or NUL in it would
// end the line early (the library refuses such a cookie on every request).
std::string sCookieProblem(const std::string& path, const SecureBuffer& cookie)
{
    if (cookie.size() == 0)
        return path + ": the cookie file is empty";
    for (size_t i = 0; i < cookie.size(); ++i) {
        const u8 byte = cookie.data()[i];
        if (byte == '\r' || byte == '\n' || byte == 0)
            return path + ": the cookie holds a CR, LF or NUL byte (only one line end at the end "
                          "of the file is allowed)";
    }
    return {};
}

std::optional<SecureBuffer> sReadSecret(const HostConfig& config, const PathSetting& setting,
                                        const char* key, std::vector<std::string>& errors)
{
    std::string error;
    auto file = OpenChecked(setting.path, FileSecrecy::Secret, error);
    auto secret = file ? ReadSecretFile(*file, kMaxSecretBytes, true, error) : std::nullopt;
    if (secret && std::string(key) == "cookie-file")
        error = sCookieProblem(setting.path, *secret);
    if (!error.empty()) {
        errors.push_back(sAt(config, setting.line) + key + ": " + error);
        return std::nullopt;
    }
    HostLogf(LogLevel::Debug, "qelhost", "%s read: %zu bytes", key, secret->size());
    return secret;
}

} // namespace

HostRuntime::~HostRuntime()
{
    if (libraryStarted_)
        QELProxyLibCleanup();
}

void HostRuntime::saveIMAPCache()
{
    if (!libraryStarted_)
        return;
    const QELError err = QELProxyIMAPCacheCleanup(&IMAPCacheStore::shutdownHandler, &imapCache_);
    if (err != kQELError_NoErr)
        HostLogf(LogLevel::Critical, "imap-cache", "the IMAP cache was not saved: %d", err);
}

void HostRuntime::start(const HostConfig& config, std::vector<std::string>& errors)
{
    imapCache_.open(config.global.stateDir.path, errors);
    const bool library = startLibrary(config, errors);
    readSecrets(config, errors);
    makeTlsContexts(config, errors);
    if (makeKeyDatabase(errors)) {
        LoadKeyFiles(sdk_.get(), db_.get(), config, passphrase(), errors);
        checkSigners(config, errors);
        checkStoredKey(config, errors);
        if (auto policy = MakeImPolicy(config, db_.get(), errors))
            im_.replace(std::move(policy));
        if (library)
            probeServices(config, errors);
    }
}

bool HostRuntime::startLibrary(const HostConfig& config, std::vector<std::string>& errors)
{
    const GlobalConfig& global = config.global;
    SetHostLogLevel(global.logLevel);
    QELProxyLibSetLoggingEventHandler(&LibraryLogHandler, nullptr);
    QELProxySetLogLevel(kQELProxyGlobalLogLevel, global.logLevel);
    QELProxySetLogLevel(nullptr, global.logLevel);
    if (!global.debugJournal.empty()) {
        if (const QELError err = QELProxyLibSetDebugJournalPath(global.debugJournal.path.c_str()))
            errors.push_back(sAt(config, global.debugJournal.line) +
                             "debug-journal: refused by the library: " + DescribeCode(err));
    }
    if (const QELError err = QELProxyLibInit()) {
        errors.push_back("the library did not start: " + DescribeCode(err));
        return false;
    }
    libraryStarted_ = true;
    if (global.tuning) {
        if (const QELError err = QELProxyLibSetEsotericOptions(global.tuning->c_str())) {
            errors.push_back(sAt(config, global.tuningLine) +
                             "tuning: refused by the library: " + DescribeCode(err));
            return false;
        }
    }
    if (!useClassicIMAP(config, errors))
        return false;
    if (!setSentItemsFolders(config, errors))
        return false;
    // After the tuning string and the classic listener's new-imap=0: "new-imap"
    // as they left it decides whether the size is the IMAP cache's quota or
    // the classic cache's limit.
    if (global.messageCacheSize)
        QELProxyMailSetMaxMessageCacheSize(*global.messageCacheSize);
    // After the tuning string (its delay) and before the first connection.
    StartStoreAndProxy(global);
    return true;
}

// Port 143 gives the classic proxy only while "new-imap" is 0; the option is
// the whole process's, and object listeners ask for their own row anyway.
bool HostRuntime::useClassicIMAP(const HostConfig& config, std::vector<std::string>& errors)
{
    const ListenerConfig* classic = FirstClassicIMAPListener(config);
    if (classic == nullptr)
        return true;
    if (const QELError err = QELProxyLibSetEsotericOptions("new-imap=0;")) {
        errors.push_back("new-imap=0 refused by the library: " + DescribeCode(err));
        return false;
    }
    HostLogf(LogLevel::Standard, "qelhost",
             "new-imap=0 set for the whole process: listener %s uses the classic IMAP proxy",
             classic->name.c_str());
    return true;
}

// The folders whose APPENDs the object-based IMAP proxy shows to the host.
bool HostRuntime::setSentItemsFolders(const HostConfig& config, std::vector<std::string>& errors)
{
    if (!config.stored)
        return true;
    std::vector<const char*> names;
    for (const std::string& folder : config.stored->sentFolders)
        names.push_back(folder.c_str());
    if (const QELError err = QELProxyIMAPSetSentItemsFolderList(names.data(),
                                                                static_cast<u32>(names.size()))) {
        errors.push_back(sAt(config, config.stored->line) +
                         "sent-folder: refused by the library: " + DescribeCode(err));
        return false;
    }
    return true;
}

void HostRuntime::readSecrets(const HostConfig& config, std::vector<std::string>& errors)
{
    if (!config.global.passphraseFile.empty())
        passphrase_ = sReadSecret(config, config.global.passphraseFile, "passphrase-file", errors);
    if (!config.global.cookieFile.empty())
        cookie_ = sReadSecret(config, config.global.cookieFile, "cookie-file", errors);
}

void HostRuntime::makeTlsContexts(const HostConfig& config, std::vector<std::string>& errors)
{
    tls_.clear();
    for (const ListenerConfig& listener : config.listeners)
        tls_.push_back(MakeListenerTls(config, listener, errors));
}

bool HostRuntime::makeKeyDatabase(std::vector<std::string>& errors)
{
    QELContext* context = nullptr;
    QELError err = QELNewContext(kQELAPIVersion, &context);
    sdk_.reset(err == kQELError_NoErr ? context : nullptr);
    QELKeyDB* db = nullptr;
    if (err == kQELError_NoErr)
        err = QELNewKeyDB(sdk_.get(), &db);
    db_.reset(err == kQELError_NoErr ? db : nullptr);
    if (err != kQELError_NoErr)
        errors.push_back("no crypto-layer context or key database: " + DescribeCode(err));
    return err == kQELError_NoErr;
}

void HostRuntime::checkSigners(const HostConfig& config, std::vector<std::string>& errors)
{
    for (const OutgoingRule& rule : config.outgoing) {
        if (!rule.signs())
            continue;
        const bool smime = rule.format == RuleFormat::SMIME;
        if (!HasSecretKeyFor(db_.get(), rule.signer, smime))
            errors.push_back(sAt(config, rule.line) + "rule: no secret " +
                             (smime ? "S/MIME key" : "OpenPGP key") + " for the signer " +
                             rule.signer + " in [keys]");
    }
}

// The key of an encrypting or signing [stored] action must be usable now,
// as a signing rule's signer must.
void HostRuntime::checkStoredKey(const HostConfig& config, std::vector<std::string>& errors)
{
    if (!config.stored)
        return;
    const StoredPolicy& stored = *config.stored;
    const bool smime = stored.format == RuleFormat::SMIME;
    const char* kind = smime ? "S/MIME" : "OpenPGP";
    if (stored.encrypts() && FindEncryptionKeysFor(db_.get(), stored.key, smime).empty())
        errors.push_back(sAt(config, stored.keyLine) + "key: no " + kind +
                         " key in [keys] that can encrypt to " + stored.key);
    if (stored.signs() && !HasSecretKeyFor(db_.get(), stored.key, smime))
        errors.push_back(sAt(config, stored.keyLine) + "key: no secret " + kind + " key for " +
                         stored.key + " in [keys]");
}

void HostRuntime::probeServices(const HostConfig& config, std::vector<std::string>& errors)
{
    for (const ListenerConfig& listener : config.listeners) {
        const u16 row = ListenerServiceRow(listener);
        QELProxyContextRef context = nullptr;
        const QELError err =
            QELProxyNewContext(sdk_.get(), row, &HandleProxyEvent, nullptr, &context);
        if (err == kQELError_NoErr) {
            // The library may serve a row other than the one asked for.
            const u16 served = QELProxyPeekService(context);
            QELProxyFreeContext(context);
            if (served != row)
                errors.push_back("listener " + listener.name + ": asked for service " +
                                 std::to_string(row) + ", the library gave " +
                                 std::to_string(served));
        } else if (err == kQELError_NotAvailable)
            errors.push_back("listener " + listener.name + ": the " +
                             ServiceName(listener.service) +
                             " service is not available in this library (" +
                             std::to_string(err) + ")");
        else
            errors.push_back("listener " + listener.name + ": no " +
                             ServiceName(listener.service) + " context: " + DescribeCode(err));
    }
}

} // namespace qelhost
