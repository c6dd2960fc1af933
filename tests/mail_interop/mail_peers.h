// What the mail peer tests share: a private GnuPG home (gpg and gpgsm) that
// also holds the files the openssl command reads, every command bounded by
// a timeout, and the exact bytes of a multipart's children found by their
// boundary (never a re-serialisation, which may change them).
#pragma once

#include "harness/gpg_keyring.h"

#include <string>
#include <vector>

namespace mailpeers {

class PeerHome : public qeltest::GpgKeyring {
public:
    // Runs a shell command inside the home (GNUPGHOME set) under a timeout;
    // standard output (and with `withErrors` standard error) into `output`.
    int Shell(const std::string& command, std::string& output, const std::string& input = "",
              bool withErrors = false) const;
    void Write(const std::string& name, const std::string& data) const;
    std::string Read(const std::string& name) const;
    // Copies tests/data/<path> into the home under its base name.
    void CopyFixture(const std::string& path) const;
    // gpgsm with the test CA trusted ("S relax") and alice_rsa's PKCS#12
    // imported; false when any step failed.
    bool SetUpGpgsm() const;
};

// The exact bytes of each child of the message's top multipart (the CRLF
// before a delimiter belongs to the delimiter). Empty when it is none.
std::vector<std::string> SplitTopMultipart(const std::string& message);
// The header block and the body of an entity.
std::string HeaderBlock(const std::string& entity);
std::string Body(const std::string& entity);

} // namespace mailpeers
