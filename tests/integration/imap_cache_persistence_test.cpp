// The IMAP cache's secrets and record names kept by qelhost across a
// restart: qelhost in front of Dovecot with state-dir set, a client that
// logs in, selects INBOX and logs out through two listeners of different
// cache accounts, qelhost stopped by SIGTERM (its shutdown save runs) and
// started again on the same state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::vector<std::string> SortedFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Sha256Hex(const std::string& bytes)
{
    std::string output;
    qeltest::RunPython("import hashlib, sys\n"
                       "print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest(), end='')\n",
                       bytes, output);
    return output;
}

class IMAPCachePersistenceInterop : public ::testing::Test {
protected:
    static constexpr const char* kAccounts[] = {"acct-one", "acct-two"};

    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
        ASSERT_TRUE(ca.ok()) << ca.error();
        dovecot = std::make_unique<Dovecot>(dir, cert);
        dovecot->Deliver("1700000001.a", "Subject: kept\n\nbody\n");
        ASSERT_TRUE(dovecot->waitReady());
        QelhostConfig config(dir.Path());
        config.global("log-level", "3");
        config.global("io-timeout", "20");
        config.global("state-dir", "state");
        for (const char* account : kAccounts) {
            ports.push_back(config.listener(
                account, {{"service", "imap"},
                          {"proxy", "object"},
                          {"server", "127.0.0.1:" + std::to_string(dovecot->imapPort())},
                          {"tls-server", "require"},
                          {"tls-client", "never"},
                          {"tls-server-ca", ca.certificate()},
                          {"tls-server-name", "localhost"},
                          {"cache-account", account}}));
        }
        file = config.write();
        secrets = dir.File("state") + "/imap-cache/secrets";
    }

    // Logs the user in through the listener, selects INBOX and logs out,
    // over a raw socket; the status word of each tagged answer.
    std::string Session(int port)
    {
        const std::string program =
            "import socket\n"
            "s = socket.create_connection(('127.0.0.1', " + std::to_string(port) +
            "), timeout=20)\n"
            "f = s.makefile('rb')\n"
            "f.readline()\n"
            "for tag, command in (('a1', 'LOGIN " + Dovecot::kUser + " " + Dovecot::kPassword +
            "'), ('a2', 'SELECT INBOX'), ('a3', 'LOGOUT')):\n" + R"PY(
    s.sendall((tag + ' ' + command + '\r\n').encode())
    while True:
        line = f.readline().decode()
        if not line or line.startswith(tag + ' '):
            break
    print(line.split(' ')[1] if line else 'EOF')
s.close()
)PY";
        std::string output;
        qeltest::RunPython(program, "", output);
        return output;
    }
    // One run of qelhost with a session through each listener given; its log.
    std::string Run(const std::vector<int>& through, const std::string& logName)
    {
        QelhostProcess host(file, dir.File(logName));
        EXPECT_TRUE(host.waitServing());
        for (int port : through) {
            const std::string output = Session(port);
            EXPECT_EQ(output, "OK\nOK\nOK\n") << output << host.output();
        }
        host.stop();
        return host.output();
    }
    // The file name of the account's secrets, recomputed the way the store
    // names it: SHA-256 of each part preceded by its length.
    static std::string SecretName(const std::string& account)
    {
        return Sha256Hex(std::to_string(account.size()) + ":" + account +
                         std::to_string(Dovecot::kUser.size()) + ":" + Dovecot::kUser);
    }
    // The record name of the user's INBOX under the account, recomputed
    // from the record-name key kept in the secret file: SHA-256 of the
    // lengths, the mailbox, the user, the server node and the key.
    std::string InboxRecordName(const std::string& account)
    {
        const std::string kept = Slurp(secrets + "/" + SecretName(account));
        // The magic, the passphrase and the key, each ended by a NUL.
        if (kept.size() != 163)
            return "secret file of " + std::to_string(kept.size()) + " bytes";
        const std::string key = kept.substr(33 + 65, 64);
        const std::string mailbox = "INBOX";
        const std::string text = std::to_string(mailbox.size()) + " " +
                                 std::to_string(Dovecot::kUser.size()) + " " +
                                 std::to_string(account.size()) + " " + mailbox + Dovecot::kUser +
                                 account + key;
        return Sha256Hex(text);
    }

    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    CertFiles cert = ca.issue("server");
    std::unique_ptr<Dovecot> dovecot;
    std::vector<int> ports;
    std::string file;
    std::string secrets;
};

TEST_F(IMAPCachePersistenceInterop, SecretsAndRecordNamesOutliveARestart)
{
    const std::string first = Run({ports[0]}, "first.log");
    const std::string one = SecretName(kAccounts[0]);
    ASSERT_EQ(SortedFilesIn(secrets), std::vector<std::string>{one}) << first;
    const std::string path = secrets + "/" + one;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string kept = Slurp(path);
    ASSERT_EQ(kept.size(), 163u);
    EXPECT_EQ(kept.compare(0, 33, std::string("QEL Tesserand IMAP Cache File v1\0", 33)), 0);
    EXPECT_EQ(Count(first, "fetch secret: none kept"), 1u) << first;
    EXPECT_EQ(Count(first, "store secret -: 163 bytes"), 1u) << first;
    // SELECT asks for INBOX's record under the name the key gives.
    const std::string inboxOne = InboxRecordName(kAccounts[0]);
    ASSERT_EQ(inboxOne.size(), 64u) << inboxOne;
    EXPECT_EQ(Count(first, "fetch record " + inboxOne + ":"), 1u) << inboxOne << "\n" << first;
    EXPECT_EQ(Count(first, "fetch record "), 1u) << first;
    // LOGOUT and the shutdown both save the user; nothing changed, so no
    // record is stored.
    EXPECT_EQ(Count(first, "cache: serializing user bob in server acct-one"), 2u) << first;
    EXPECT_EQ(Count(first, "store record"), 0u) << first;
    EXPECT_EQ(Count(first, "the IMAP cache was not saved"), 0u) << first;

    // After the restart the same account finds its secrets and asks for the
    // same record; another account gets its own secrets and record name.
    const std::string second = Run({ports[0], ports[1]}, "second.log");
    EXPECT_EQ(Slurp(path), kept);
    EXPECT_EQ(Count(second, "fetch secret: found 163 bytes"), 1u) << second;
    EXPECT_EQ(Count(second, "fetch secret: none kept"), 1u) << second;
    EXPECT_EQ(Count(second, "store secret -: 163 bytes"), 1u) << second;
    EXPECT_EQ(Count(second, "fetch record " + inboxOne + ":"), 1u) << second;
    const std::string two = SecretName(kAccounts[1]);
    std::vector<std::string> expected{one, two};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedFilesIn(secrets), expected);
    EXPECT_NE(Slurp(secrets + "/" + two), kept);
    const std::string inboxTwo = InboxRecordName(kAccounts[1]);
    EXPECT_NE(inboxTwo, inboxOne);
    EXPECT_EQ(Count(second, "fetch record " + inboxTwo + ":"), 1u) << inboxTwo << "\n" << second;
    EXPECT_EQ(Count(second, "store record"), 0u) << second;
}

} // namespace
