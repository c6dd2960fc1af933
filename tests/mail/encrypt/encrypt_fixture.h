// The encrypt tests' keys and runs: committed OpenPGP keys (alice and bob in
// one database so that a set may hold both, carol protected by a
// passphrase, erin revoked) and S/MIME certificates with their keys
// (alice_rsa, alice_ec, the expired one), imported into the crypto layer;
// a message secured by the driver and written back; and the parts of an
// output read again through the mail tree.
#pragma once

#include "mail/encrypt/encrypt_message.h"
#include "mail/tree/mail_tree.h"

#include "QELsdk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace encrypttest {

inline constexpr const char* kAliceFingerprint = "9115AC285D1F986FBC38968D5BCE315010F646BA";
inline constexpr const char* kBobFingerprint = "27F54069B81D929A60C81A3D440C0DD330F7CC1D";
inline constexpr const char* kCarolPassphrase = "carol-pass";

std::string ReadFixture(const std::string& path);

struct KeyDBDeleter {
    void operator()(QELKeyDB* db) const { QELFreeKeyDB(db); }
};
struct KeySetDeleter {
    void operator()(QELKeySet* set) const { QELFreeKeySet(set); }
};
struct MessageDeleter {
    void operator()(QELMailMessage* message) const { QELMailDeleteMessage(message); }
};
using KeyDBPtr = std::unique_ptr<QELKeyDB, KeyDBDeleter>;
using KeySetPtr = std::unique_ptr<QELKeySet, KeySetDeleter>;
using MessagePtr = std::unique_ptr<QELMailMessage, MessageDeleter>;

class EncryptKeys {
public:
    explicit EncryptKeys(QELContext* context);

    QELKeyDBObj* alice = nullptr;  // OpenPGP, with secret parts
    QELKeyDBObj* bob = nullptr;
    QELKeyDBObj* carol = nullptr;  // locked by kCarolPassphrase
    QELKeyDBObj* erin = nullptr;   // revoked, public only
    QELKeyDBObj* aliceRSA = nullptr;  // S/MIME, issued by the test CA
    QELKeyDBObj* aliceEC = nullptr;   // S/MIME, P-256
    QELKeyDBObj* expired = nullptr;   // S/MIME, expired

    // A set of these keys (of one database), kept until the fixture ends.
    // With no keys: an empty set of `emptyOf`'s database.
    QELKeySet* Set(const std::vector<QELKeyDBObj*>& keys, QELKeyDBObj* emptyOf = nullptr);

private:
    std::vector<KeyDBPtr> dbs_;
    std::vector<KeySetPtr> sets_;
};

struct Secured {
    QELError error = 0;
    QELMailEncryptAndSignResult result{};
    std::string output;  // the message written back
};

// Builds the tree from `message`, runs the driver and writes the tree back.
Secured Secure(QELContext* context, const std::string& message, const QELMailEncryptAndSignOptions& options);

// The output read again as a mail tree (copied).
MessagePtr Parse(QELContext* context, const std::string& text);
std::string PartBytes(QELMailPart* part);
// The body of a leaf as transfer-decoded.
std::string DecodedBody(QELMailPart* leaf);
std::string TypeOf(QELMailPart* part);  // "type/subtype", lower case
std::string Parameter(QELMailPart* part, const char* name);  // of Content-Type
std::string FileName(QELMailPart* part);
std::string HeaderValue(QELMailMessage* message, const char* name);  // "" when none

// Decrypts OpenPGP (format 1) or S/MIME (12000) data with the database;
// the plain bytes, or the code in `error`.
std::string Decrypt(QELContext* context, const std::string& data, QELKeyDB* db, u32 format, QELError* error);

} // namespace encrypttest
