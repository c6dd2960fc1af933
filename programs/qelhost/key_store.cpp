// Importing key files, copying their keys into the shared database, and
// checking what a file brought: a secret key makes its file a secret file,
// and an S/MIME key file must bring a certificate with its private key.
#include "qelhost/key_store.h"

#include "qelhost/pkcs12_check.h"

namespace qelhost {
namespace {

constexpr size_t kMaxKeyFileBytes = 16u << 20;
constexpr u32 kFormatOpenPGP = 1;
constexpr u32 kFormatSMIME = 12000;

struct KeyFileJob {
    const KeyFileEntry& entry;
    const SecureBuffer* passphrase;
    std::string prefix; // "CONFIG:LINE: "
    std::vector<std::string>& errors;

    void fail(const std::string& text) { errors.push_back(prefix + text); }
};

bool sPKCS12Opens(KeyFileJob& job, const SecureBuffer& bytes)
{
    std::span<const u8> secret;
    if (job.passphrase != nullptr)
        secret = job.passphrase->bytes();
    switch (CheckPKCS12(bytes.bytes(), job.passphrase != nullptr ? &secret : nullptr)) {
    case PKCS12Verdict::NeedsPassphrase:
        job.fail(job.entry.file.path + ": this PKCS#12 file needs a passphrase-file");
        return false;
    case PKCS12Verdict::WrongPassphrase:
        job.fail(job.entry.file.path + ": the passphrase in the passphrase-file does not open "
                                       "this PKCS#12 file");
        return false;
    default:
        return true;
    }
}

KeyDBPtr sImport(KeyFileJob& job, QELContext* sdk, const SecureBuffer& bytes)
{
    const KeyFileKind kind = job.entry.kind;
    QELOptionList* passphrase =
        job.passphrase != nullptr && kind != KeyFileKind::OpenPGP
            ? QELOPassphraseBuffer(job.passphrase->data(), static_cast<u32>(job.passphrase->size()))
            : QELONullOption;
    QELKeyDB* imported = nullptr;
    const QELError err = QELImport(
        sdk, &imported, QELOInputBuffer(bytes.data(), static_cast<u32>(bytes.size())),
        QELOInputFormat(kind == KeyFileKind::OpenPGP ? kFormatOpenPGP : kFormatSMIME),
        QELOImportSecretKeys(kind == KeyFileKind::SMIMECertificate ? 0 : 1), passphrase,
        QELOLastOption);
    if (err != kQELError_NoErr)
        job.fail(job.entry.file.path + ": no keys could be read: " + DescribeCode(err));
    return KeyDBPtr(imported);
}

// What the file brought, checked against its kind and mode.
bool sAcceptable(KeyFileJob& job, const CheckedFile& file, QELKeyDB* imported)
{
    const KeyCounts counts = CountKeys(imported);
    const bool secret = counts.openpgpSecret + counts.certificatesWithKey > 0;
    if (job.entry.kind == KeyFileKind::SMIMEKey && counts.certificatesWithKey == 0) {
        job.fail(job.entry.file.path +
                 ": no certificate with its private key (a PEM key file holds the certificate "
                 "too; an encrypted key needs the passphrase-file)");
        return false;
    }
    if (secret && job.entry.kind != KeyFileKind::SMIMECertificate) {
        if (std::string problem = SecretModeProblem(file); !problem.empty()) {
            job.fail(problem);
            return false;
        }
    }
    return true;
}

void sCopyKeys(KeyFileJob& job, QELKeyDB* imported, QELKeyDB* db)
{
    ForEachKey(imported, [&](QELKeyDBObj* key) {
        if (const QELError err = QELCopyKeyDBObj(key, db, nullptr))
            job.fail(job.entry.file.path + ": a key could not be copied: " + DescribeCode(err));
    });
}

void sLoadFile(KeyFileJob& job, QELContext* sdk, QELKeyDB* db)
{
    const FileSecrecy secrecy = job.entry.kind == KeyFileKind::SMIMEKey ? FileSecrecy::Secret
                                                                         : FileSecrecy::Ordinary;
    std::string error;
    auto file = OpenChecked(job.entry.file.path, secrecy, error);
    auto bytes = file ? ReadSecretFile(*file, kMaxKeyFileBytes, false, error) : std::nullopt;
    if (!bytes)
        return job.fail(error);
    if (job.entry.kind == KeyFileKind::SMIMEKey && !sPKCS12Opens(job, *bytes))
        return;
    KeyDBPtr imported = sImport(job, sdk, *bytes);
    if (imported && sAcceptable(job, *file, imported.get()))
        sCopyKeys(job, imported.get(), db);
}

} // namespace

void LoadKeyFiles(QELContext* sdk, QELKeyDB* db, const HostConfig& config,
                  const SecureBuffer* passphrase, std::vector<std::string>& errors)
{
    for (const KeyFileEntry& entry : config.keys) {
        KeyFileJob job{entry, passphrase,
                       config.file + ":" + std::to_string(entry.file.line) + ": ", errors};
        sLoadFile(job, sdk, db);
    }
}

} // namespace qelhost
