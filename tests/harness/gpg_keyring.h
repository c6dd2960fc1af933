// OpenPGP keys made for a test with GnuPG in a private, short-lived home
// directory, and brought into the crypto layer by importing their armored
// export (key_fixtures.h). The agent and dirmngr are stopped and the
// directory removed at the end. For tests that need gpg itself, in suites
// named *Interop; keys alone come from the committed fixtures.
#pragma once

#include "QELsdk.h"
#include "mail/key_fixtures.h"

#include <string>
#include <vector>

namespace qeltest {

class GpgKeyring {
public:
    GpgKeyring();
    ~GpgKeyring();
    GpgKeyring(const GpgKeyring&) = delete;
    GpgKeyring& operator=(const GpgKeyring&) = delete;

    // False when gpg is missing or the home could not be made.
    bool Usable() const { return !home_.empty(); }

    // An Ed25519 signing key with the user IDs in order (the first is the
    // primary one), optionally with an Ed25519 signing subkey. Returns its
    // fingerprint, or "" on failure.
    std::string MakeKey(const std::vector<std::string>& userIDs, bool signingSubkey = false);
    // A signing key with an encryption subkey, protected by the passphrase
    // (none when empty): algorithm "ed25519" (with a Cv25519 subkey) or
    // "rsa3072" (with an RSA-3072 subkey). Returns its fingerprint, or "".
    std::string MakeEncryptionKey(const std::string& userID, const std::string& algorithm,
                                  const std::string& passphrase);
    // Every public key, armored.
    std::string ExportPublic();
    // The key with its secret parts, armored, still protected by its
    // passphrase.
    std::string ExportSecret(const std::string& fingerprint, const std::string& passphrase);
    // A clear-signed text made with the key (its newest signing subkey when
    // it has one).
    std::string ClearSign(const std::string& fingerprint, const std::string& text);
    // Adds a Curve25519 encryption subkey to the key; false on failure.
    bool AddEncryptionSubkey(const std::string& fingerprint);
    // Runs gpg in this home with the arguments (no terminal, no passphrase)
    // and `input` on its standard input; returns its exit status.
    int Run(const std::string& arguments, const std::string& input, std::string& output)
    {
        return Gpg(arguments, input, output);
    }
    // An armored detached signature of `data` made with the key, or "".
    std::string DetachSign(const std::string& fingerprint, const std::string& data);
    // True when the armored detached `signature` verifies over `data`.
    bool VerifyDetached(const std::string& signature, const std::string& data);

    // Runs gpg on this home with the arguments (and the passphrase for
    // loopback pinentry); the exit status.
    int Gpg(const std::string& arguments, const std::string& input, std::string& output,
            const std::string& passphrase = "");
    const std::string& Home() const { return home_; }

private:
    std::string NewestFingerprint();
    std::string home_;
};

} // namespace qeltest
