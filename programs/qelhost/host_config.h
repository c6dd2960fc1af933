// The records of qelhost's policy file: global settings, listeners, key
// files, outgoing rules and the incoming policy, as the parser leaves them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QELtypes.h"

namespace qelhost {

// A listener's service; the value is the library's service id.
enum class Service : u16 { SMTP = 25, POP3 = 110, IMAP = 143, OSCAR = 5190, Debug = 15990 };

// The library's TLS option values (never, allow, require).
// The object-based IMAP proxy (row 144) or the classic one (row 143).
enum class IMAPProxyKind : u8 { Object, Classic };

enum class TlsMode : u8 { Never = 1, Allow = 2, Require = 3 };

// An IPv4 address (host order: the first number is the most significant
// byte) and a port, with the text it was written as.
struct Endpoint {
    u32 address = 0;
    u16 port = 0;
    std::string host; // the name or literal written in the file
};

// A path from the file, resolved against the file's folder, with its line.
struct PathSetting {
    std::string path;
    int line = 0;
    bool empty() const { return path.empty(); }
};

struct ListenerConfig {
    std::string name;
    int line = 0; // of the section header
    Service service = Service::Debug;
    Endpoint listen;
    std::optional<Endpoint> server;
    std::optional<std::string> hostName;
    std::optional<u32> maxMessageSize;
    TlsMode tlsServer = TlsMode::Require; // logins are relayed on that leg
    PathSetting tlsServerCA;
    std::string tlsServerName;
    TlsMode tlsClient = TlsMode::Never; // so no certificate is needed
    PathSetting tlsCert;
    PathSetting tlsKey;
    // SMTP only; applied by the SMTP session.
    std::optional<u8> smtpAuth; // 1 never .. 4 require
    std::optional<u32> keepAlive;
    std::optional<u32> maxTransfers;
    std::optional<u8> proxyDirection;
    bool gateway = false;
    // IMAP only: which proxy serves the listener, and the account name that
    // a successful login gives the IMAP cache (empty: none).
    IMAPProxyKind imapProxy = IMAPProxyKind::Object;
    int imapProxyLine = 0; // of the `proxy` key; 0 when not given
    std::string cacheAccount;
    // OSCAR only: destinations on these ports are servers, others peers.
    std::vector<u16> oscarServerPorts{5190};

    bool isMail() const { return service != Service::Debug && service != Service::OSCAR; }
};

enum class KeyFileKind { OpenPGP, SMIMECertificate, SMIMEKey };

struct KeyFileEntry {
    KeyFileKind kind = KeyFileKind::OpenPGP;
    PathSetting file;
};

enum class RuleAction { Encrypt, Sign, EncryptSign, Plain, Block };
// The value is the process-message event's `encodeFormat`.
enum class RuleFormat : u8 { Partitioned = 0, OpenPGPMIME = 1, SMIME = 2 };
enum class MissingKey { Plain, RefuseTemporary, RefusePermanent };

// The names the log and `--check` give an action and a format.
const char* RuleActionName(RuleAction action);
const char* RuleFormatName(RuleFormat format);

struct OutgoingRule {
    int line = 0;
    std::string pattern; // "local@domain", "@domain" or "*"
    RuleAction action = RuleAction::Plain;
    RuleFormat format = RuleFormat::OpenPGPMIME;
    std::string signer; // address of a secret key; sign actions only
    MissingKey missingKey = MissingKey::RefuseTemporary;
    std::string refusalText; // empty: the proxy's own text

    bool signs() const { return action == RuleAction::Sign || action == RuleAction::EncryptSign; }
    bool encrypts() const
    {
        return action == RuleAction::Encrypt || action == RuleAction::EncryptSign;
    }
};

// The [stored] section: what happens to a message a client stores in one of
// its sent-items folders (IMAP APPEND through the object-based proxy).
struct StoredPolicy {
    int line = 0;                        // of the section header
    std::vector<std::string> sentFolders; // UTF-8, "*" a wildcard
    RuleAction action = RuleAction::Plain;
    int actionLine = 0;
    RuleFormat format = RuleFormat::OpenPGPMIME;
    std::string key; // the address whose keys encrypt and sign
    int keyLine = 0;
    std::string refusalText;
    bool refusalIsNO = true;
    bool passthruOnFailure = false;

    bool signs() const { return action == RuleAction::Sign || action == RuleAction::EncryptSign; }
    bool encrypts() const
    {
        return action == RuleAction::Encrypt || action == RuleAction::EncryptSign;
    }
};

struct IncomingPolicy {
    bool decrypt = true;
    u32 annotationLevel = 1; // 0 none, 1 and 2 every entry, 3 imperfect only
    bool dontCache = false;
};

struct GlobalConfig {
    u8 logLevel = 2;
    std::optional<std::string> tuning;
    int tuningLine = 0;
    PathSetting debugJournal;
    u32 maxConnections = 64;
    u32 ioTimeoutSeconds = 300;
    // Bytes a second a record must bring after its first io-timeout; 0: no rate rule.
    u32 minDataRate = 500;
    // Replaces io-timeout for reads from clients while 80% of max-connections are in use.
    u32 stressIoTimeoutSeconds = 10;
    u32 shutdownGraceSeconds = 30;
    // Given to the library after the tuning string; unset: its own default.
    std::optional<u32> messageCacheSize;
    PathSetting stateDir;
    bool storeAndProxy = false;
    PathSetting passphraseFile;
    PathSetting cookieFile;
};

// An [im-user NAME] section: the key that signs a screen name on.
struct ImUserConfig {
    int line = 0;       // of the section header
    std::string name;   // as written
    std::string normal; // lower case, blanks removed (the library's form)
    std::string key;    // fingerprint of a key with secret parts in [keys]
    int keyLine = 0;
    std::string email;  // optional
};

// An [im-icon NAME] section: the file whose bytes replace every buddy icon
// of that peer.
struct ImIconConfig {
    int line = 0;       // of the section header
    std::string name;   // as written
    std::string normal; // lower case, blanks removed (the library's form)
    PathSetting file;
};

// An [im-peer NAME] section: the key that alone may speak for that peer.
struct ImPeerConfig {
    int line = 0;       // of the section header
    std::string name;   // as written
    std::string normal; // lower case, blanks removed (the library's form)
    std::string key;    // fingerprint, upper case without blanks
    int keyLine = 0;
};

// The [im] section, the [im-user], [im-icon] and [im-peer] sections.
struct ImConfig {
    u32 flags = 0x3F1;
    // The local port of the rendezvous the proxy points at 127.0.0.1; 0:
    // off (only one process on a machine can own it).
    u16 rendezvousPort = 0;
    std::vector<ImUserConfig> users;
    std::vector<ImIconConfig> icons;
    PathSetting pinFile;                      // empty: im-pins in state-dir
    std::vector<std::string> allowKeyChange;  // normalized peer names
    std::vector<ImPeerConfig> peers;
};

struct HostConfig {
    std::string file;   // as given on the command line
    std::string folder; // absolute folder of the file
    GlobalConfig global;
    std::vector<ListenerConfig> listeners;
    std::vector<KeyFileEntry> keys;
    std::vector<OutgoingRule> outgoing;
    IncomingPolicy incoming;
    std::optional<StoredPolicy> stored;
    ImConfig im;
};

// Names used in messages and the summary.
const char* ServiceName(Service service);
const char* TlsModeName(TlsMode mode);

} // namespace qelhost
