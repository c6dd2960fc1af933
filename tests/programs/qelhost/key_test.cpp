// Key files made by gpg and the openssl command load into qelhost's one key
// database; --check counts them; a wrong passphrase, an open secret key file
// and a signer of the wrong kind are clear errors.
#include <gtest/gtest.h>

#include "integration/kit/qelhost_runner.h"
#include "integration/kit/test_files.h"
#include "platform/support/helper_processes.h"
#include "platform/support/run_command.h"
#include "platform/support/test_tools.h"
#include "integration/kit/loopback.h"

namespace {

using namespace qelkit;

constexpr const char* kPassphrase = "correct horse";

class KeyFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qeltest::toolAvailable("gpg") || !qeltest::toolAvailable("gpgconf") ||
            !qeltest::toolAvailable("openssl"))
            return;
        sFolder = new qeltest::TempFolder;
        sMade = MakeOpenPGPKeys() && MakeSMIMEKeys();
    }

    static void TearDownTestSuite()
    {
        if (sFolder != nullptr)
            qeltest::runCommand({"gpgconf", "--homedir", Home(), "--kill", "gpg-agent"});
        delete sFolder;
        sFolder = nullptr;
    }

    void SetUp() override
    {
        QEL_NEED_TOOL("gpg");
        QEL_NEED_TOOL("gpgconf");
        QEL_NEED_TOOL("openssl");
        ASSERT_TRUE(sMade) << "the keys could not be made";
        WriteFile(File("pass.txt"), std::string(kPassphrase) + "\n", 0600);
        SetModes(0600);
    }

    static std::string File(const std::string& name) { return sFolder->file(name); }
    static std::string Home() { return File("gnupg"); }

    static bool Run(const std::vector<std::string>& argv)
    {
        const auto result = qeltest::runCommand(argv, {}, 120);
        if (result.status != 0)
            ADD_FAILURE() << argv[0] << " " << argv[1] << ": " << result.output;
        return result.status == 0;
    }

    static bool Gpg(std::vector<std::string> args, const std::string& passphrase)
    {
        std::vector<std::string> argv{"gpg", "--homedir", Home(), "--batch", "--pinentry-mode",
                                      "loopback", "--passphrase", passphrase};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv);
    }

    static bool MakeOpenPGPKeys()
    {
        ::mkdir(Home().c_str(), 0700);
        return Gpg({"--quick-gen-key", "Alice <alice@example.org>", "future-default", "default",
                    "never"},
                   kPassphrase) &&
               Gpg({"--quick-gen-key", "Bob <bob@example.org>", "future-default", "default",
                    "never"},
                   "") &&
               Gpg({"--armor", "--output", File("alice.sec.asc"), "--export-secret-keys",
                    "alice@example.org"},
                   kPassphrase) &&
               Gpg({"--armor", "--output", File("bob.asc"), "--export", "bob@example.org"}, "");
    }

    // A self-signed certificate; `keyPass` empty: the key unencrypted.
    static bool Certificate(const std::string& name, const std::string& keyPass)
    {
        std::vector<std::string> argv{"openssl", "req", "-x509", "-newkey", "rsa:2048",
                                      "-keyout", File(name + ".key"), "-out", File(name + ".crt"),
                                      "-subj", "/CN=" + name + "/emailAddress=" + name + "@example.org",
                                      "-days", "2"};
        if (keyPass.empty())
            argv.push_back("-noenc");
        else
            argv.insert(argv.end(), {"-passout", "pass:" + keyPass});
        return Run(argv);
    }

    static bool MakeSMIMEKeys()
    {
        if (!Certificate("carol", "") || !Certificate("dave", "") ||
            !Certificate("erin", kPassphrase))
            return false;
        // erin.pem: the certificate with its encrypted PKCS#8 key.
        WriteFile(File("erin.pem"), ReadFile(File("erin.crt")) + ReadFile(File("erin.key")), 0600);
        return Run({"openssl", "pkcs12", "-export", "-in", File("carol.crt"), "-inkey",
                    File("carol.key"), "-out", File("carol.p12"), "-passout",
                    std::string("pass:") + kPassphrase});
    }

    // A policy file with a console listener, `keys` and `rules`.
    std::string Config(const std::string& globals, const std::string& keys,
                       const std::string& rules = "")
    {
        const std::string path = File("qelhost.conf");
        WriteFile(path,
                  globals + "[listener console]\nservice = debug\nlisten = " +
                      std::to_string(FreePort()) + "\n[keys]\n" + keys + "[outgoing]\n" + rules,
                  0644);
        return path;
    }

    static qeltest::CommandResult Check(const std::string& config)
    {
        return qeltest::runCommand({QelhostBinary(), "--check", config}, {}, 60);
    }

    void SetModes(mode_t secret)
    {
        for (const char* name : {"alice.sec.asc", "carol.p12", "erin.pem", "pass.txt"})
            ::chmod(File(name).c_str(), secret);
        for (const char* name : {"bob.asc", "dave.crt"})
            ::chmod(File(name).c_str(), 0644);
    }

    static qeltest::TempFolder* sFolder;
    static bool sMade;
};

qeltest::TempFolder* KeyFiles::sFolder = nullptr;
bool KeyFiles::sMade = false;

const std::string kAllKeys = "openpgp = alice.sec.asc\nopenpgp = bob.asc\nsmime-key = carol.p12\n"
                             "smime-cert = dave.crt\nsmime-key = erin.pem\n";

TEST_F(KeyFiles, EveryKindLoadsIntoOneDatabaseAndIsCounted)
{
    const auto checked =
        Check(Config("passphrase-file = pass.txt\n", kAllKeys,
                     "rule = @example.org encrypt+sign signer=alice@example.org\n"
                     "rule = carol@example.org sign format=smime signer=Carol@Example.org\n"
                     "rule = * encrypt format=smime\n"));
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("keys: 2 OpenPGP (1 with secret key), 3 S/MIME certificates "
                                  "(2 with private key)"),
              std::string::npos)
        << checked.output;
    EXPECT_NE(checked.output.find("outgoing rules: 3"), std::string::npos);
    EXPECT_EQ(checked.output.find(kPassphrase), std::string::npos);
}

TEST_F(KeyFiles, PKCS12PassphraseWrongOrMissingIsAClearError)
{
    WriteFile(File("pass.txt"), "not the passphrase\n", 0600);
    auto checked = Check(Config("passphrase-file = pass.txt\n", "smime-key = carol.p12\n"));
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find(":6: " + File("carol.p12") +
                                  ": the passphrase in the passphrase-file does not open this "
                                  "PKCS#12 file"),
              std::string::npos)
        << checked.output;

    checked = Check(Config("", "smime-key = carol.p12\n"));
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find("this PKCS#12 file needs a passphrase-file"), std::string::npos)
        << checked.output;
}

TEST_F(KeyFiles, SecretKeyFileOthersCanReadIsRefused)
{
    for (const char* name : {"alice.sec.asc", "carol.p12"}) {
        ::chmod(File(name).c_str(), 0640);
        const auto checked = Check(Config("passphrase-file = pass.txt\n", kAllKeys));
        EXPECT_EQ(checked.status, 1) << name;
        EXPECT_NE(checked.output.find("run chmod 600 " + File(name)), std::string::npos)
            << checked.output;
        ::chmod(File(name).c_str(), 0600);
    }
}

TEST_F(KeyFiles, SignerMustHaveASecretKeyOfTheRulesFormat)
{
    const auto checked =
        Check(Config("passphrase-file = pass.txt\n", kAllKeys,
                     "rule = * sign format=smime signer=alice@example.org\n"
                     "rule = * sign signer=bob@example.org\n"
                     "rule = * sign signer=dave@example.org format=smime\n"));
    EXPECT_EQ(checked.status, 1);
    for (const char* expected :
         {":12: rule: no secret S/MIME key for the signer alice@example.org",
          ":13: rule: no secret OpenPGP key for the signer bob@example.org",
          ":14: rule: no secret S/MIME key for the signer dave@example.org"})
        EXPECT_NE(checked.output.find(expected), std::string::npos) << checked.output;
}

} // namespace
