// A temporary GnuPG home for interop tests: a short path (the agent's socket
// must stay short), keys made or imported inside it, files exchanged through
// it, and the agent and dirmngr ended at the end.
#pragma once

#include <string>
#include <vector>

#include "QELsdk.h"

namespace interop {

using Bytes = std::vector<u8>;

struct Result {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error (and --status-fd 2 lines)
};

class GnuPGHome {
public:
    GnuPGHome();
    ~GnuPGHome();
    GnuPGHome(const GnuPGHome&) = delete;
    GnuPGHome& operator=(const GnuPGHome&) = delete;

    const std::string& path() const { return path_; }
    // Runs "gpg --homedir <home> --batch <arguments>" (or another program
    // when the arguments start with it) in the home, with stdin from a file.
    Result Gpg(const std::string& arguments, const std::string& input = "") const;
    Result Shell(const std::string& command, const std::string& input = "") const;
    void Write(const std::string& name, const std::string& data) const;
    std::string Read(const std::string& name) const;
    // Makes a key with no passphrase (or with one) and returns its fingerprint.
    std::string MakeKey(const std::string& uid, const std::string& algorithm, const std::string& passphrase = "",
                        const std::string& extra = "") const;
    // Imports tests/data/openpgp/<name> (its secret keys protected by
    // `passphrase`) and returns the fingerprint of the key with user ID `uid`.
    std::string ImportFixture(const std::string& name, const std::string& uid,
                              const std::string& passphrase = "") const;
    // The fingerprint of the key with user ID `uid`.
    std::string Fingerprint(const std::string& uid) const;
    std::string Export(const std::string& fingerprint, bool secret, const std::string& passphrase = "") const;

private:
    std::string path_;
};

// Imports key data into a new layer database (secret parts kept).
QELKeyDB* ImportKeys(QELContext* context, const std::string& data);
QELKeyDBObj* FirstKey(QELKeyDB* db);

std::string ToString(const void* data, u32 length);


}  // namespace interop
