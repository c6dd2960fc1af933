#include "sdk/smime/x509_transfer.h"

#include "sdk/keys/x509_cert.h"
#include "sdk/smime/x509_import.h"

namespace qel::sdk {

QELError RunX509Import(QELContext* context, QELKeyDB** outNewDB, const std::vector<Option>& options)
{
    const Option* input = LastOf(options, OptionKind::InputBuffer);
    std::vector<const SecretBytes*> passphrases;
    for (const Option& option : options)
        if (option.kind == OptionKind::PassphraseBuffer && option.secret)
            passphrases.push_back(option.secret.get());
    QELKeyDB* db = NewKeyDB(context);
    if (db == nullptr)
        return kQELError_OutOfMemory;
    QELError error;
    {
        KeyDBLock lock(db->mutex);
        const bool keepSecret = ValueOf(options, OptionKind::ImportSecretKeys, 0) != 0;
        error = ImportX509Data(db, {static_cast<const u8*>(input->data), input->length}, keepSecret,
                               passphrases);
    }
    if (error != kQELError_NoErr) {
        ReleaseKeyDB(db);
        return error;
    }
    *outNewDB = db;
    return kQELError_NoErr;
}

QELError CopyX509Key(QELKeyDBObj* key, QELKeyDB* dest, QELKeyDBObj** copy)
{
    QELKeyDBObj* added = AddX509Key(dest, key->primary->x509);
    if (added == nullptr)
        return kQELError_OutOfMemory;
    if (copy != nullptr)
        *copy = added;
    return kQELError_NoErr;
}

}  // namespace qel::sdk
