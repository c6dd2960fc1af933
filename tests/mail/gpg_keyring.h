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
    // Every public key, armored.
    std::string ExportPublic();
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

private:
    int Gpg(const std::string& arguments, const std::string& input, std::string& output);
    std::string home_;
};

} // namespace qeltest
