// APPEND to a sent-items folder through qelhost's object-based IMAP proxy to
// Dovecot, TLS on both legs, under each [stored] action: the message a
// direct client reads back is the one sent (plain), none (block, with the
// refusal reaching imaplib), an OpenPGP/MIME message that gpg decrypts to
// the original's body (also for a localised folder name written in modified
// UTF-7), an S/MIME message that openssl cms decrypts, or a signed message
// whose signature gpg accepts and whose From names the signer.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"
#include "integration/kit/test_files.h"
#include "platform/support/run_command.h"

namespace {

using namespace qelkit;

constexpr const char* kBody = "the body only the owner reads";

std::string Data(const std::string& name)
{
    return ReadFile((std::filesystem::path(QEL_TEST_DATA_DIR) / name).string());
}

// What the client program checks in the stored message.
enum class Check { None, OpenPGP, SMIME, Signature };

struct AppendSetup {
    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    CertFiles cert = ca.issue("server");
    Dovecot dovecot{dir, cert};
    QelhostConfig config{dir.Path()};
    int port = 0;

    std::unique_ptr<QelhostProcess> start(const std::string& stored)
    {
        const std::string key = dir.File("alice.sec.asc");
        WriteFile(key, Data("openpgp/alice.sec.asc"), 0600);
        config.global("log-level", "3");
        config.global("io-timeout", "20");
        port = config.listener("imap",
                               {{"service", "imap"},
                                {"proxy", "object"},
                                {"server", "127.0.0.1:" + std::to_string(dovecot.imapPort())},
                                {"tls-server", "require"},
                                {"tls-server-ca", ca.certificate()},
                                {"tls-server-name", "localhost"},
                                {"tls-client", "require"},
                                {"tls-cert", cert.cert},
                                {"tls-key", cert.key}});
        const std::string smime = dir.File("alice-smime.pem");
        WriteFile(smime, Data("smime/alice_rsa.pem") + Data("smime/alice_rsa.key"), 0600);
        config.section("[keys]\nopenpgp = " + key + "\nsmime-key = " + smime + "\n");
        config.section("[stored]\n" + stored);
        return std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
    }

    // Creates `folder` directly on Dovecot, APPENDs a message to it through
    // the proxy, then reads the folder back directly and prints what it
    // holds, checked as `check` says with the keys of [keys].
    std::string program(const std::string& folder, Check check,
                        const std::string& from = "Alice Example <alice@example.com>") const
    {
        return R"PY(
import email, imaplib, os, ssl, subprocess, tempfile
ctx = ssl.create_default_context(cafile=')PY" + ca.certificate() + R"PY(')
ctx.check_hostname = False
def connect(port):
    imap = imaplib.IMAP4('127.0.0.1', port, timeout=20)
    imap.starttls(ssl_context=ctx)
    imap.login(')PY" + Dovecot::kUser + "', '" + Dovecot::kPassword + R"PY(')
    return imap
folder = ')PY" + folder + R"PY('
message = (b'From: )PY" + from + R"PY(\r\nTo: bob@example.com\r\n'
           b'Subject: stored\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n'
           b')PY" + kBody + R"PY(\r\n')
try:
    direct = connect()PY" + std::to_string(dovecot.imapPort()) + R"PY()
    print('CREATE', direct.create(folder)[0])
    proxied = connect()PY" + std::to_string(port) + R"PY()
    typ, data = proxied.append(folder, None, None, message)
    print('APPEND', typ, data[0].decode('latin-1'))
    proxied.logout()
    typ, data = direct.select(folder)
    count = int(data[0])
    print('COUNT', count)
    if count:
        stored = direct.fetch('1', '(RFC822)')[1][0][1]
        print('SAME', stored == message)
        parsed = email.message_from_bytes(stored)
        print('FROM', parsed['From'])
        home = tempfile.mkdtemp()
        gpg = ['gpg', '--homedir', home, '--batch', '--pinentry-mode', 'loopback',
               '--passphrase', '']
        check = ')PY" + std::to_string(static_cast<int>(check)) + R"PY('
        if check in ('1', '3'):
            subprocess.run(gpg + ['--import', ')PY" + dir.File("alice.sec.asc") + R"PY('],
                           check=True, capture_output=True, timeout=60)
        if check == '3':
            print('TYPE', parsed.get_content_type(), parsed.get_param('protocol'))
            boundary = parsed.get_boundary().encode()
            start = stored.index(b'--' + boundary + b'\r\n') + len(boundary) + 4
            end = stored.index(b'\r\n--' + boundary, start)
            signature = [p.get_payload(decode=True) for p in parsed.walk()
                         if p.get_content_type() == 'application/pgp-signature'][0]
            with open(os.path.join(home, 'signed'), 'wb') as f:
                f.write(stored[start:end])
            with open(os.path.join(home, 'signature'), 'wb') as f:
                f.write(signature)
            verified = subprocess.run(gpg + ['--verify', os.path.join(home, 'signature'),
                                             os.path.join(home, 'signed')],
                                      capture_output=True, timeout=60)
            print('VERIFIED', verified.returncode)
        if check == '2':
            print('TYPE', parsed.get_content_type())
            with open(os.path.join(home, 'stored.eml'), 'wb') as f:
                f.write(stored)
            plain = subprocess.run(['openssl', 'cms', '-decrypt', '-in',
                                    os.path.join(home, 'stored.eml'), '-recip',
                                    ')PY" + dir.File("alice-smime.pem") + R"PY('],
                                   capture_output=True, timeout=60)
            print('DECRYPTED', plain.returncode, b')PY" + kBody + R"PY(' in plain.stdout)
        if check == '1':
            print('TYPE', parsed.get_content_type(), parsed.get_param('protocol'))
            armored = [p.get_payload(decode=True) for p in parsed.walk()
                       if p.get_content_type() == 'application/octet-stream'][0]
            plain = subprocess.run(gpg + ['--decrypt'], input=armored, capture_output=True,
                                   timeout=60)
            print('DECRYPTED', plain.returncode, b')PY" + kBody + R"PY(' in plain.stdout)
        if check in ('1', '3'):
            subprocess.run(['gpgconf', '--homedir', home, '--kill', 'all'], timeout=60)
    direct.logout()
except Exception as e:
    print('EXCEPTION', type(e).__name__, e)
)PY";
    }
};

std::string RunAppend(AppendSetup& setup, const std::string& stored, const std::string& folder,
                      Check check, std::string& log,
                      const std::string& from = "Alice Example <alice@example.com>")
{
    EXPECT_TRUE(setup.ca.ok()) << setup.ca.error();
    EXPECT_TRUE(setup.dovecot.waitReady());
    const std::unique_ptr<QelhostProcess> host = setup.start(stored);
    EXPECT_TRUE(host->waitServing());
    std::string output;
    qeltest::RunPython(setup.program(folder, check, from), "", output);
    log = host->output();
    return output;
}

void ExpectLines(const std::string& output, std::initializer_list<const char*> lines,
                 const std::string& log)
{
    for (const char* line : lines)
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output << log;
    EXPECT_EQ(output.find("EXCEPTION"), std::string::npos) << output << log;
}

TEST(IMAPAppendInterop, PlainActionStoresTheMessageAsSent)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    AppendSetup setup;
    std::string log;
    const std::string output =
        RunAppend(setup, "sent-folder = SENT*\naction = plain\n", "Sent", Check::None, log);
    ExpectLines(output, {"CREATE OK", "APPEND OK", "COUNT 1", "SAME True"}, log);
}

TEST(IMAPAppendInterop, BlockActionRefusesWithTheTextAndStoresNothing)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    AppendSetup setup;
    std::string log;
    const std::string output = RunAppend(setup,
                                         "sent-folder = SENT*\naction = block\n"
                                         "refusal-text = Copies of sent mail are not kept\n"
                                         "refusal-reply = no\n",
                                         "Sent", Check::None, log);
    ExpectLines(output, {"APPEND NO Copies of sent mail are not kept", "COUNT 0"}, log);
}

// "&AMk-l&AOk-ments envoy&AOk-s" is how clients write "Éléments envoyés".
TEST(IMAPAppendInterop, EncryptActionStoresOpenPGPMIMEThatGpgDecrypts)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", "gpg", "gpgconf", qeltest::kPython);
    AppendSetup setup;
    std::string log;
    const std::string output = RunAppend(setup,
                                         "sent-folder = Éléments envoyés\naction = encrypt\n"
                                         "key = alice@example.com\n",
                                         "\"&AMk-l&AOk-ments envoy&AOk-s\"", Check::OpenPGP,
                                         log);
    ExpectLines(output,
                {"APPEND OK", "COUNT 1", "SAME False",
                 "TYPE multipart/encrypted application/pgp-encrypted", "DECRYPTED 0 True"},
                log);
}

TEST(IMAPAppendInterop, SMIMEFormatStoresAMessageOpensslDecrypts)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    AppendSetup setup;
    std::string log;
    const std::string output = RunAppend(setup,
                                         "sent-folder = SENT*\naction = encrypt\n"
                                         "format = smime\nkey = alice@example.com\n",
                                         "Sent", Check::SMIME, log);
    ExpectLines(output, {"APPEND OK", "COUNT 1", "TYPE application/pkcs7-mime", "DECRYPTED 0 True"},
                log);
}

// The From line names the signing key's address: changed when it named
// another, unchanged when it named that address already.
TEST(IMAPAppendInterop, SignActionStoresASignatureGpgAcceptsFromTheSigner)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", "gpg", "gpgconf", qeltest::kPython);
    for (const char* from : {"Alice Example <alice@example.com>", "Mallory <mallory@example.net>"}) {
        SCOPED_TRACE(from);
        AppendSetup setup;
        std::string log;
        const std::string output =
            RunAppend(setup, "sent-folder = SENT*\naction = sign\nkey = alice@example.com\n",
                      "Sent", Check::Signature, log, from);
        ExpectLines(output,
                    {"APPEND OK", "COUNT 1", "TYPE multipart/signed application/pgp-signature",
                     "VERIFIED 0"},
                    log);
        const size_t at = output.find("FROM ");
        ASSERT_NE(at, std::string::npos) << output;
        const std::string stored = output.substr(at + 5, output.find('\n', at) - at - 5);
        EXPECT_NE(stored.find("alice@example.com"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("mallory"), std::string::npos) << stored;
        if (std::string(from).find("alice") != std::string::npos)
            EXPECT_EQ(stored, from);
    }
}

// curl's upload (-T) to the sent-items folder is stored byte for byte too.
TEST(IMAPAppendInterop, CurlUploadIsStoredAsSent)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", "curl", qeltest::kPython);
    AppendSetup setup;
    ASSERT_TRUE(setup.ca.ok()) << setup.ca.error();
    ASSERT_TRUE(setup.dovecot.waitReady());
    const std::unique_ptr<QelhostProcess> host = setup.start("sent-folder = SENT*\n");
    ASSERT_TRUE(host->waitServing());
    const std::string message = std::string("From: Alice Example <alice@example.com>\r\n"
                                            "Subject: by curl\r\n\r\n") +
                                kBody + "\r\n";
    const std::string file = setup.dir.File("upload.eml");
    WriteFile(file, message, 0600);
    const std::string login = std::string(Dovecot::kUser) + ":" + Dovecot::kPassword;
    const std::string direct = R"PY(
import imaplib, ssl
ctx = ssl.create_default_context(cafile=')PY" + setup.ca.certificate() + R"PY(')
ctx.check_hostname = False
imap = imaplib.IMAP4('127.0.0.1', )PY" + std::to_string(setup.dovecot.imapPort()) + R"PY(, timeout=20)
imap.starttls(ssl_context=ctx)
imap.login(')PY" + Dovecot::kUser + "', '" + Dovecot::kPassword + R"PY(')
)PY";
    std::string output;
    qeltest::RunPython(direct + "print('CREATE', imap.create('Sent')[0])\n", "", output);
    EXPECT_NE(output.find("CREATE OK"), std::string::npos) << output;

    const qeltest::CommandResult curl = qeltest::runCommand(
        {"curl", "--silent", "--show-error", "--max-time", "30", "--ssl-reqd", "--cacert",
         setup.ca.certificate(), "--user", login, "-T", file,
         "imap://127.0.0.1:" + std::to_string(setup.port) + "/Sent"},
        {}, 60);
    EXPECT_EQ(curl.status, 0) << curl.output << host->output();

    qeltest::RunPython(direct + R"PY(
count = int(imap.select('Sent')[1][0])
print('COUNT', count)
stored = imap.fetch('1', '(RFC822)')[1][0][1]
print('SAME', stored == open(')PY" + file + R"PY(', 'rb').read())
)PY",
                       "", output);
    EXPECT_NE(output.find("COUNT 1"), std::string::npos) << output;
    EXPECT_NE(output.find("SAME True"), std::string::npos) << output;
}

} // namespace
