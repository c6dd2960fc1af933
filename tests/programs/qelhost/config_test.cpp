// The policy file: what a complete file gives, and a table of errors, each
// named by its file and line.
#include <gtest/gtest.h>

#include "qelhost/check_summary.h"
#include "qelhost/config_parser.h"

namespace {

using namespace qelhost;

HostConfig Parse(std::string_view text, std::vector<std::string>& errors)
{
    return ParseConfig("policy.conf", "/etc/qel", text, errors);
}

TEST(PolicyFile, CompleteFileGivesEverySetting)
{
    const std::string text = R"(# global settings
log-level = 3
tuning = new-imap=0; uid-clump=7;
io-timeout = 20
shutdown-grace = 0
passphrase-file = secrets/pass.txt
cookie-file = /var/qel/cookie

[listener mail]
service = smtp
listen = 10025
server = 192.0.2.7:25
host-name = proxy.example.org
max-message-size = 65536
tls-server = allow
tls-server-name = mx.example.org
tls-client = require
tls-cert = tls/cert.pem
tls-key = tls/key.pem
auth = allow-with-tls
proxy-direction = 2
gateway = yes

[listener console]
service = debug
listen = 127.0.0.2:15990

[keys]
openpgp = alice.asc
openpgp = bob.asc
smime-key = carol.p12

[outgoing]
rule = bob@example.org encrypt+sign format=smime signer=alice@example.org missing-key=permanent text=No key for this recipient
rule = @example.com sign signer=alice@example.org
rule = * plain

[incoming]
decrypt = no
annotation-level = 3
)";
    std::vector<std::string> errors;
    const HostConfig config = Parse(text, errors);
    ASSERT_TRUE(errors.empty()) << errors.front();

    EXPECT_EQ(config.global.logLevel, 3);
    EXPECT_EQ(config.global.tuning.value_or(""), "new-imap=0; uid-clump=7;");
    EXPECT_EQ(config.global.ioTimeoutSeconds, 20u);
    EXPECT_EQ(config.global.shutdownGraceSeconds, 0u);
    EXPECT_EQ(config.global.maxConnections, 64u);
    EXPECT_EQ(config.global.passphraseFile.path, "/etc/qel/secrets/pass.txt");
    EXPECT_EQ(config.global.passphraseFile.line, 6);
    EXPECT_EQ(config.global.cookieFile.path, "/var/qel/cookie");

    ASSERT_EQ(config.listeners.size(), 2u);
    const ListenerConfig& mail = config.listeners[0];
    EXPECT_EQ(mail.service, Service::SMTP);
    EXPECT_EQ(mail.listen.address, 0x7F000001u);
    EXPECT_EQ(mail.listen.port, 10025);
    ASSERT_TRUE(mail.server.has_value());
    EXPECT_EQ(mail.server->address, 0xC0000207u);
    EXPECT_EQ(mail.server->port, 25);
    EXPECT_EQ(mail.hostName.value_or(""), "proxy.example.org");
    EXPECT_EQ(mail.maxMessageSize.value_or(0), 65536u);
    EXPECT_EQ(mail.tlsServer, TlsMode::Allow);
    EXPECT_EQ(mail.tlsClient, TlsMode::Require);
    EXPECT_EQ(mail.tlsServerName, "mx.example.org");
    EXPECT_EQ(mail.tlsCert.path, "/etc/qel/tls/cert.pem");
    EXPECT_EQ(mail.tlsKey.path, "/etc/qel/tls/key.pem");
    EXPECT_EQ(mail.smtpAuth.value_or(0), 3);
    EXPECT_EQ(mail.proxyDirection.value_or(9), 2);
    EXPECT_TRUE(mail.gateway);
    const ListenerConfig& console = config.listeners[1];
    EXPECT_EQ(console.service, Service::Debug);
    EXPECT_EQ(console.listen.address, 0x7F000002u);
    EXPECT_EQ(console.tlsServer, TlsMode::Require);
    EXPECT_EQ(console.tlsClient, TlsMode::Never);

    ASSERT_EQ(config.keys.size(), 3u);
    EXPECT_EQ(config.keys[2].kind, KeyFileKind::SMIMEKey);
    EXPECT_EQ(config.keys[2].file.path, "/etc/qel/carol.p12");

    ASSERT_EQ(config.outgoing.size(), 3u);
    const OutgoingRule& first = config.outgoing[0];
    EXPECT_EQ(first.pattern, "bob@example.org");
    EXPECT_EQ(first.action, RuleAction::EncryptSign);
    EXPECT_EQ(first.format, RuleFormat::SMIME);
    EXPECT_EQ(first.signer, "alice@example.org");
    EXPECT_EQ(first.missingKey, MissingKey::RefusePermanent);
    EXPECT_EQ(first.refusalText, "No key for this recipient");
    EXPECT_EQ(config.outgoing[1].format, RuleFormat::OpenPGPMIME);
    EXPECT_EQ(config.outgoing[2].action, RuleAction::Plain);

    EXPECT_FALSE(config.incoming.decrypt);
    EXPECT_EQ(config.incoming.annotationLevel, 3u);
    EXPECT_FALSE(config.incoming.dontCache);
}

struct ErrorCase {
    const char* name;
    const char* text;
    const char* where; // "policy.conf:LINE:"
    const char* says;
};

class PolicyFileErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PolicyFileErrors, NameFileAndLine)
{
    const ErrorCase& c = GetParam();
    std::vector<std::string> errors;
    Parse(c.text, errors);
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "no error" : errors.back());
    EXPECT_EQ(errors[0].rfind(c.where, 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, PolicyFileErrors,
    ::testing::Values(
        ErrorCase{"UnknownSection", "[listeners a]\nservice = debug\n", "policy.conf:1:",
                  "unknown section [listeners a]"},
        ErrorCase{"UnknownGlobalKey", "log-levels = 2\n", "policy.conf:1:",
                  "unknown key 'log-levels' before the first section"},
        ErrorCase{"UnknownListenerKey", "[listener a]\nservice = debug\nlisten = 1\nport = 2\n",
                  "policy.conf:4:", "unknown key 'port' in [listener a]"},
        ErrorCase{"BadNumber", "io-timeout = 10s\n", "policy.conf:1:",
                  "io-timeout: '10s' is not a whole number from 1 to 86400"},
        ErrorCase{"NumberOutOfRange", "log-level = 5\n", "policy.conf:1:", "from 0 to 4"},
        ErrorCase{"DuplicateKey", "log-level = 1\nlog-level = 2\n", "policy.conf:2:",
                  "given twice (first at line 1)"},
        ErrorCase{"DuplicateListener",
                  "[listener a]\nservice = debug\nlisten = 1\n[listener a]\nservice = debug\n",
                  "policy.conf:4:", "duplicate listener a (first at line 1)"},
        ErrorCase{"DuplicateSection", "[keys]\n[keys]\n", "policy.conf:2:", "duplicate section"},
        ErrorCase{"MailListenerWithoutServer", "[listener m]\nservice = pop3\nlisten = 110\n",
                  "policy.conf:1:", "the required key 'server' is missing"},
        ErrorCase{"ListenerWithoutListen", "[listener m]\nservice = debug\n", "policy.conf:1:",
                  "'listen' is missing"},
        ErrorCase{"MessageSizeBelowMinimum",
                  "[listener m]\nservice = smtp\nlisten = 25\nserver = localhost:25\n"
                  "max-message-size = 65535\n",
                  "policy.conf:5:", "'65535' is not a whole number from 65536"},
        ErrorCase{"MessageCacheSizeBelowMinimum", "message-cache-size = 65535\n",
                  "policy.conf:1:",
                  "message-cache-size: '65535' is not a whole number from 65536"},
        ErrorCase{"UnresolvableServer",
                  "[listener m]\nservice = smtp\nlisten = 25\nserver = no-such-host.invalid:25\n",
                  "policy.conf:4:", "cannot resolve 'no-such-host.invalid'"},
        ErrorCase{"ListenNotIPv4", "[listener m]\nservice = debug\nlisten = ::1:15990\n",
                  "policy.conf:3:", "not an IPv4 address"},
        ErrorCase{"PortOutOfRange", "[listener m]\nservice = debug\nlisten = 65536\n",
                  "policy.conf:3:", "not a port from 1 to 65535"},
        ErrorCase{"MailKeyOnDebugListener",
                  "[listener d]\nservice = debug\nlisten = 1\nserver = 192.0.2.1:25\n",
                  "policy.conf:4:", "server: does not apply to a Debug listener"},
        ErrorCase{"SMTPKeyOnPOP3Listener",
                  "[listener p]\nservice = pop3\nlisten = 1\nserver = localhost:110\nauth = allow\n",
                  "policy.conf:5:", "auth: does not apply to a POP3 listener"},
        ErrorCase{"ListenAddressTwice",
                  "[listener a]\nservice = debug\nlisten = 9\n[listener b]\nservice = debug\n"
                  "listen = 127.0.0.1:9\n",
                  "policy.conf:6:", "already used by listener a"},
        ErrorCase{"BadTlsMode",
                  "[listener m]\nservice = smtp\nlisten = 25\nserver = localhost:25\n"
                  "tls-server = maybe\n",
                  "policy.conf:5:", "'maybe' is not one of never, allow, require"},
        ErrorCase{"ClientTlsWithoutKey",
                  "[listener m]\nservice = smtp\nlisten = 25\nserver = localhost:25\n"
                  "tls-client = allow\ntls-cert = cert.pem\n",
                  "policy.conf:5:", "listener m: tls-client allow needs tls-cert and tls-key"},
        ErrorCase{"ServerAddressWithoutTlsName",
                  "[listener m]\nservice = pop3\nlisten = 25\nserver = 192.0.2.1:995\n",
                  "policy.conf:4:",
                  "listener m: tls-server require toward a server given as an address "
                  "(192.0.2.1) needs tls-server-name"},
        ErrorCase{"LineWithoutEquals", "log-level 2\n", "policy.conf:1:", "expected 'key = value'"},
        ErrorCase{"EmptyValue", "[listener d]\nservice = debug\nlisten = 1\nhost-name =\n",
                  "policy.conf:4:", "host-name: a value is missing"},
        ErrorCase{"NoListener", "log-level = 2\n", "policy.conf:", "no [listener NAME] section"},
        ErrorCase{"RuleWithoutSigner", "[outgoing]\nrule = * sign\n", "policy.conf:2:",
                  "a signing rule needs signer=ADDRESS"},
        ErrorCase{"RuleSignerOnPlain", "[outgoing]\nrule = * plain signer=a@b\n",
                  "policy.conf:2:", "signer= applies only to signing rules"},
        ErrorCase{"RuleBadPattern", "[outgoing]\nrule = bob encrypt\n", "policy.conf:2:",
                  "'bob' is not an address, @domain or *"},
        ErrorCase{"RuleBadAction", "[outgoing]\nrule = * shred\n", "policy.conf:2:",
                  "'shred' is not one of encrypt, sign"},
        ErrorCase{"RuleMissingKeyOnSign", "[outgoing]\nrule = * sign signer=a@b missing-key=plain\n",
                  "policy.conf:2:", "missing-key= applies only to encrypting rules"},
        ErrorCase{"RuleTextWhenNothingRefuses",
                  "[outgoing]\nrule = * encrypt missing-key=plain text=never shown\n",
                  "policy.conf:2:", "text= applies only to rules that can refuse"},
        ErrorCase{"IncomingLevel", "[incoming]\nannotation-level = 4\n", "policy.conf:2:",
                  "from 0 to 3"},
        ErrorCase{"OSCAROnEveryAddress", "[listener c]\nservice = oscar\nlisten = 0.0.0.0:1080\n",
                  "policy.conf:3:",
                  "SOCKS5 door without authentication and listens on a loopback address "
                  "(127.0.0.0/8) only, not on 0.0.0.0"},
        ErrorCase{"OSCAROnAnOutsideAddress",
                  "[listener c]\nservice = oscar\nlisten = 192.0.2.1:1080\n", "policy.conf:3:",
                  "loopback address (127.0.0.0/8) only, not on 192.0.2.1"},
        ErrorCase{"OSCARWithServer",
                  "[listener c]\nservice = oscar\nlisten = 1080\nserver = 192.0.2.1:5190\n",
                  "policy.conf:4:", "server: does not apply to an OSCAR listener"},
        ErrorCase{"OSCARPortListBad",
                  "[listener c]\nservice = oscar\nlisten = 1080\noscar-server-ports = 5190, 0\n",
                  "policy.conf:4:", "oscar-server-ports: '0' is not a port from 1 to 65535"},
        ErrorCase{"OSCARPortListEmpty",
                  "[listener c]\nservice = oscar\nlisten = 1080\noscar-server-ports = ,\n",
                  "policy.conf:4:", "oscar-server-ports: no port is given"},
        ErrorCase{"IMAPProxyOnSMTPListener",
                  "[listener s]\nservice = smtp\nlisten = 25\nserver = localhost:25\n"
                  "proxy = object\n",
                  "policy.conf:5:", "proxy: does not apply to a SMTP listener"},
        ErrorCase{"CacheAccountOnSMTPListener",
                  "[listener s]\nservice = smtp\nlisten = 25\nserver = localhost:25\n"
                  "cache-account = acct\n",
                  "policy.conf:5:", "cache-account: does not apply to a SMTP listener"},
        ErrorCase{"NewIMAPTuningBesideClassicListener",
                  "tuning = uid-clump=7; new-imap=1;\n[listener i]\nservice = imap\n"
                  "listen = 143\nserver = localhost:143\ntls-server = never\nproxy = classic\n",
                  "policy.conf:1:",
                  "tuning: new-imap=1 would give the object-based IMAP proxy to listener i, "
                  "whose proxy = classic (line 7) needs new-imap=0"},
        ErrorCase{"UnknownIMAPProxy",
                  "[listener i]\nservice = imap\nlisten = 143\nserver = localhost:143\n"
                  "tls-server = never\nproxy = fancy\n",
                  "policy.conf:6:", "'fancy' is not one of object, classic"},
        ErrorCase{"ServerPortsOnDebugListener",
                  "[listener d]\nservice = debug\nlisten = 1\noscar-server-ports = 5190\n",
                  "policy.conf:4:", "oscar-server-ports: does not apply to a Debug listener"},
        ErrorCase{"ImUserWithoutKey", "[im-user Bob]\nemail = bob@example.org\n",
                  "policy.conf:1:", "[im-user Bob]: the required key 'key' is missing"},
        ErrorCase{"ImUserKeyNotAFingerprint", "[im-user Bob]\nkey = 0x1234ABCD\n",
                  "policy.conf:2:", "key: '0x1234ABCD' is not an OpenPGP fingerprint"},
        ErrorCase{"ImUserTwiceAfterNormalizing",
                  "[im-user Bob Smith]\nkey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
                  "[im-user bobsmith]\nkey = BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\n",
                  "policy.conf:3:", "duplicate [im-user bobsmith] (first at line 1)"},
        ErrorCase{"ImIconWithoutFile", "[im-icon Bob]\n", "policy.conf:1:",
                  "[im-icon Bob]: the required key 'file' is missing"},
        ErrorCase{"ImIconTwiceAfterNormalizing",
                  "[im-icon Bob Smith]\nfile = a.icon\n[im-icon bobsmith]\nfile = b.icon\n",
                  "policy.conf:3:", "duplicate [im-icon bobsmith] (first at line 1)"},
        ErrorCase{"ImIconUnknownKey", "[im-icon Bob]\nfile = a.icon\nkey = x\n", "policy.conf:3:",
                  "unknown key 'key' in [im-icon Bob]"},
        ErrorCase{"ImUnknownKey", "[im]\nprotect = yes\n", "policy.conf:2:",
                  "unknown key 'protect' in [im]"},
        ErrorCase{"ImFlagsNotANumber", "[im]\nflags = 0x3G1\n", "policy.conf:2:",
                  "flags: '0x3G1' is not a number"},
        ErrorCase{"ImAllowKeyChangeEmptyName", "[im]\nallow-key-change = bob, ,carol\n",
                  "policy.conf:2:", "allow-key-change: screen names of 1 to 63 characters"},
        ErrorCase{"ImPeerWithoutKey", "[im-peer Bob]\n", "policy.conf:1:",
                  "[im-peer Bob]: the required key 'key' is missing"},
        ErrorCase{"ImPeerKeyNotAFingerprint", "[im-peer Bob]\nkey = 1234\n", "policy.conf:2:",
                  "key: '1234' is not an OpenPGP fingerprint"},
        ErrorCase{"ImPeerTwiceAfterNormalizing",
                  "[im-peer Bob Smith]\nkey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
                  "[im-peer bobsmith]\nkey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
                  "policy.conf:3:", "duplicate [im-peer bobsmith] (first at line 1)"},
        ErrorCase{"ImRendezvousPortOutOfRange", "[im]\nrendezvous-port = 65536\n",
                  "policy.conf:2:", "rendezvous-port: '65536' is not a whole number from 1 to 65535"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(PolicyFile, OSCARDoorAndIMSections)
{
    const std::string text = R"([listener chat]
service = oscar
listen = 127.0.0.2:1080
oscar-server-ports = 5190, 443 8443

[im]
flags = 0x31
pin-file = state/pins
allow-key-change = Bob Smith, carol
rendezvous-port = 4445

[im-peer Dave]
key = 89ab cdef 0123 4567 89AB CDEF 0123 4567 0123 4567

[im-user Alice Smith]
key = 0123 4567 89ab cdef 0123  4567 89AB CDEF 0123 4567
email = alice@example.org

[im-icon Bob]
file = icons/bob.png
)";
    std::vector<std::string> errors;
    const HostConfig config = Parse(text, errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(config.listeners.size(), 1u);
    const ListenerConfig& chat = config.listeners[0];
    EXPECT_EQ(chat.service, Service::OSCAR);
    EXPECT_FALSE(chat.isMail());
    EXPECT_EQ(chat.oscarServerPorts, (std::vector<u16>{5190, 443, 8443}));
    EXPECT_EQ(config.im.flags, 0x31u);
    EXPECT_EQ(config.im.rendezvousPort, 4445);
    ASSERT_EQ(config.im.users.size(), 1u);
    const ImUserConfig& alice = config.im.users[0];
    EXPECT_EQ(alice.normal, "alicesmith");
    EXPECT_EQ(alice.key, "0123456789ABCDEF0123456789ABCDEF01234567");
    EXPECT_EQ(alice.keyLine, 16);
    EXPECT_EQ(alice.email, "alice@example.org");
    ASSERT_EQ(config.im.icons.size(), 1u);
    EXPECT_EQ(config.im.icons[0].normal, "bob");
    EXPECT_EQ(config.im.icons[0].file.path, "/etc/qel/icons/bob.png");
    EXPECT_EQ(config.im.pinFile.path, "/etc/qel/state/pins");
    EXPECT_EQ(config.im.allowKeyChange, (std::vector<std::string>{"bobsmith", "carol"}));
    ASSERT_EQ(config.im.peers.size(), 1u);
    EXPECT_EQ(config.im.peers[0].normal, "dave");
    EXPECT_EQ(config.im.peers[0].key, "89ABCDEF0123456789ABCDEF0123456701234567");

    const std::string summary = CheckSummary(config, {});
    EXPECT_NE(summary.find("listener chat: OSCAR on 127.0.0.2:1080 (SOCKS5), oscar-server-ports "
                           "5190,443,8443\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("im: flags 0x31, 1 screen names with a key"), std::string::npos);

    // Without the list key: the one OSCAR port.
    const HostConfig plain = Parse("[listener c]\nservice = oscar\nlisten = 1080\n", errors);
    ASSERT_EQ(plain.listeners.size(), 1u);
    EXPECT_EQ(plain.listeners[0].oscarServerPorts, (std::vector<u16>{5190}));
    EXPECT_EQ(plain.im.flags, 0x3F1u);
    EXPECT_EQ(plain.im.rendezvousPort, 0) << "off by default";
}

TEST(PolicyFile, IMAPListenersTakeTheObjectProxyAndAnOptionalCacheAccount)
{
    std::vector<std::string> errors;
    const HostConfig config =
        Parse("[listener i]\nservice = imap\nlisten = 143\nserver = localhost:143\n"
              "tls-server = never\n[listener j]\nservice = imap\nlisten = 144\n"
              "server = localhost:143\ntls-server = never\nproxy = object\n"
              "cache-account = acct-7\n",
              errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(config.listeners.size(), 2u);
    EXPECT_EQ(config.listeners[0].imapProxy, IMAPProxyKind::Object);
    EXPECT_EQ(config.listeners[0].cacheAccount, "");
    EXPECT_EQ(config.listeners[1].imapProxy, IMAPProxyKind::Object);
    EXPECT_EQ(config.listeners[1].cacheAccount, "acct-7");
}

// The tuning string is read as the library reads it: entries split at ';',
// the key without its leading blanks and in any case, the last one winning.
TEST(PolicyFile, ClassicIMAPListenerRefusesOnlyATuningThatKeepsNewIMAPOn)
{
    struct Case {
        const char* tuning; // empty: no tuning line
        bool refused;
    };
    const Case cases[] = {
        {"", false},
        {"uid-clump=7;", false},
        {"new-imap=0;", false},
        {"new-imap=1; new-imap=0;", false},
        {"new-imap =1;", false}, // the library knows no key "new-imap "
        {"xnew-imap=1;", false},
        {"new-imap=off;", false}, // a number the library reads as 0
        {"new-imap=1;", true},
        {"uid-clump=7; \tNEW-IMAP=2", true},
        {"new-imap=0; new-imap=1", true},
        {"imap-folder-ignore='x;new-imap=1'", true}, // quotes do not protect a ';'
    };
    for (const Case& c : cases) {
        const std::string tuning = *c.tuning ? std::string("tuning = ") + c.tuning + "\n" : "";
        for (const char* proxy : {"classic", "object"}) {
            std::vector<std::string> errors;
            const HostConfig config =
                Parse(tuning + "[listener i]\nservice = imap\nlisten = 143\n"
                               "server = localhost:143\ntls-server = never\nproxy = " +
                          proxy + "\n",
                      errors);
            const bool refused = c.refused && std::string(proxy) == "classic";
            EXPECT_EQ(!errors.empty(), refused) << c.tuning << " " << proxy;
            if (refused)
                continue;
            ASSERT_EQ(config.listeners.size(), 1u) << c.tuning;
            EXPECT_EQ(config.listeners[0].imapProxy, std::string(proxy) == "classic"
                                                         ? IMAPProxyKind::Classic
                                                         : IMAPProxyKind::Object);
        }
    }
}

TEST(PolicyFile, MessageCacheSizeIsUnsetUnlessGivenAndShownByTheCheck)
{
    std::vector<std::string> errors;
    const std::string listener = "[listener d]\nservice = debug\nlisten = 1\n";
    const HostConfig without = Parse(listener, errors);
    EXPECT_FALSE(without.global.messageCacheSize.has_value());
    EXPECT_EQ(CheckSummary(without, {}).find("message-cache-size"), std::string::npos);
    const HostConfig with = Parse("message-cache-size = 4294967295\n" + listener, errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(with.global.messageCacheSize.value_or(0), 4294967295u);
    EXPECT_NE(CheckSummary(with, {}).find("\nmessage-cache-size: 4294967295 bytes\n"),
              std::string::npos);
    Parse("message-cache-size = 4294967296\n" + listener, errors);
    EXPECT_EQ(errors.size(), 1u);
}

TEST(PolicyFile, EveryFaultOfAFileIsReported)
{
    std::vector<std::string> errors;
    Parse("log-level = 9\n[listener x]\nservice = ftp\nlisten = 0\n[nothing]\n", errors);
    EXPECT_EQ(errors.size(), 4u); // level, service, port, section
}

} // namespace
