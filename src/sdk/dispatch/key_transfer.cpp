// Moving key material between databases and in and out of the layer:
// QELImport, QELExport, QELCopyKeyDBObj, QELCopyKeys. Exports carry public
// material only; imports take secret parts only when asked.
#include <cstdarg>
#include <vector>

#include "sdk/base/context.h"
#include "sdk/keys/key_db.h"
#include "sdk/keys/key_set.h"
#include "sdk/options/option_list.h"
#include "sdk/options/output_buffer.h"
#include "sdk/smime/x509_transfer.h"

namespace qel::sdk {
namespace {

constexpr u32 kFormatOpenPGP = 1;
constexpr u32 kFormatSMIME = 12000;

QELError CopyKey(QELKeyDBObj* key, QELKeyDB* dest, QELKeyDBObj** copy)
{
    std::vector<u8> data;
    if (const QELError error = ExportKeyMaterial(key, key->primary->hasSecret, data))
        return error;
    std::vector<QELKeyDBObj*> touched;
    const u32 flags = RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS | RNP_LOAD_SAVE_PERMISSIVE;
    const QELError error = ImportKeyData(dest, data, flags, &touched);
    std::fill(data.begin(), data.end(), u8{0});
    if (error != kQELError_NoErr)
        return error;
    if (copy != nullptr)
        *copy = FindPrimaryByFingerprint(dest, key->primary->fingerprintHex);
    return kQELError_NoErr;
}

// Certificates are copied as records; OpenPGP keys through rnp.
QELError CopyAnyKey(QELKeyDBObj* key, QELKeyDB* dest, QELKeyDBObj** copy)
{
    if (key->primary->x509)
        return CopyX509Key(key, dest, copy);
    return CopyKey(key, dest, copy);
}

// Minimal public block of one key: primary, primary user ID and one
// encryption subkey with their binding signatures.
QELError ExportMinimal(QELKeyDBObj* key, rnp_output_t output)
{
    RnpKey handle = HandleOf(key);
    if (!handle)
        return kQELError_InternalError;
    const char* uid = key->userIDs.empty() ? nullptr : key->userIDs.front()->text.c_str();
    if (rnp_key_export_autocrypt(handle.get(), nullptr, uid, output, 0) == RNP_SUCCESS)
        return kQELError_NoErr;
    // No separate encryption subkey: the public key with its subkeys.
    if (rnp_key_export(handle.get(), output, RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS) ==
        RNP_SUCCESS)
        return kQELError_NoErr;
    return kQELError_InternalError;
}

QELError Armor(std::span<const u8> binary, std::vector<u8>& armored)
{
    RnpOutput base = MemoryOutput(0);
    if (!base)
        return kQELError_OutOfMemory;
    rnp_output_t raw = nullptr;
    if (rnp_output_to_armor(base.get(), &raw, "public key") != RNP_SUCCESS)
        return kQELError_InternalError;
    RnpOutput armor(raw);
    rnp_output_armor_set_line_length(armor.get(), 64);
    size_t written = 0;
    if (rnp_output_write(armor.get(), binary.data(), binary.size(), &written) != RNP_SUCCESS ||
        rnp_output_finish(armor.get()) != RNP_SUCCESS)
        return kQELError_InternalError;
    armor.reset();
    const auto bytes = MemoryOutputBytes(base.get());
    armored.assign(bytes.begin(), bytes.end());
    return kQELError_NoErr;
}

QELError RunImport(QELContext* context, QELKeyDB** outNewDB, const std::vector<Option>& options)
{
    if (!OnlyKinds(options, {OptionKind::InputBuffer, OptionKind::InputFormat,
                             OptionKind::ImportSecretKeys, OptionKind::PassphraseBuffer}))
        return kQELError_BadParameters;
    const Option* input = LastOf(options, OptionKind::InputBuffer);
    if (input != nullptr && ValueOf(options, OptionKind::InputFormat, kFormatOpenPGP) == kFormatSMIME)
        return RunX509Import(context, outNewDB, options);
    if (input == nullptr || ValueOf(options, OptionKind::InputFormat, kFormatOpenPGP) != kFormatOpenPGP)
        return kQELError_BadParameters;
    u32 flags = RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_PERMISSIVE;
    if (ValueOf(options, OptionKind::ImportSecretKeys, 0) != 0)
        flags |= RNP_LOAD_SAVE_SECRET_KEYS;
    QELKeyDB* db = NewKeyDB(context);
    if (db == nullptr)
        return kQELError_OutOfMemory;
    QELError error;
    {
        KeyDBLock lock(db->mutex);
        error = ImportKeyData(db, {static_cast<const u8*>(input->data), input->length}, flags, nullptr);
    }
    if (error != kQELError_NoErr) {
        ReleaseKeyDB(db);
        return error;
    }
    *outNewDB = db;
    return kQELError_NoErr;
}

QELError RunExport(QELContext* context, const std::vector<Option>& options)
{
    if (!OnlyKinds(options, {OptionKind::ExportKeySet, OptionKind::ExportFormat,
                             OptionKind::ArmorOutput, OptionKind::AllocatedOutputBuffer}))
        return kQELError_BadParameters;
    const Option* output = LastOf(options, OptionKind::AllocatedOutputBuffer);
    ClearOutput(output);
    const Option* set = LastOf(options, OptionKind::ExportKeySet);
    if (output == nullptr || set == nullptr ||
        ValueOf(options, OptionKind::ExportFormat, kFormatOpenPGP) != kFormatOpenPGP)
        return kQELError_BadParameters;
    QELKeySet* keys = set->set.get();
    KeyDBLock lock(keys->db.get()->mutex);
    if (keys->keys.empty())
        return kQELError_BadParameters;
    RnpOutput binary = MemoryOutput(0);
    if (!binary)
        return kQELError_OutOfMemory;
    for (QELKeyDBObj* key : keys->keys)
        if (key->x509)
            return kQELError_BadParameters;  // certificates are not OpenPGP key material
    for (QELKeyDBObj* key : keys->keys)
        if (const QELError error = ExportMinimal(key, binary.get()))
            return error;
    const auto bytes = MemoryOutputBytes(binary.get());
    if (ValueOf(options, OptionKind::ArmorOutput, 0) == 0)
        return DeliverOutput(*output, context, bytes);
    std::vector<u8> armored;
    if (const QELError error = Armor(bytes, armored))
        return error;
    return DeliverOutput(*output, context, armored);
}

}  // namespace
}  // namespace qel::sdk

using namespace qel::sdk;

QELError QELImport(QELContext* context, QELKeyDB** outNewDB, ...)
{
    va_list lists;
    va_start(lists, outNewDB);
    std::vector<Option> options;
    QELError error = CollectOptions(lists, options);
    va_end(lists);
    if (outNewDB != nullptr)
        *outNewDB = nullptr;
    if (error != kQELError_NoErr)
        return error;
    if (context == nullptr || outNewDB == nullptr)
        return kQELError_BadParameters;
    try {
        return RunImport(context, outNewDB, options);
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}

QELError QELExport(QELContext* context, ...)
{
    va_list lists;
    va_start(lists, context);
    std::vector<Option> options;
    QELError error = CollectOptions(lists, options);
    va_end(lists);
    if (error != kQELError_NoErr) {
        ClearOutput(LastOf(options, OptionKind::AllocatedOutputBuffer));
        return error;
    }
    if (context == nullptr)
        return kQELError_BadParameters;
    try {
        return RunExport(context, options);
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}

QELError QELCopyKeyDBObj(QELKeyDBObj* key, QELKeyDB* dest, QELKeyDBObj** outCopy)
{
    if (outCopy != nullptr)
        *outCopy = nullptr;
    if (key == nullptr || dest == nullptr ||
        (key->type != kQELKeyDBObjType_Key && key->type != kQELKeyDBObjType_SubKey))
        return kQELError_BadParameters;
    try {
        KeyDBLocks locks({key->db, dest});
        return CopyAnyKey(key, dest, outCopy);
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}

QELError QELCopyKeys(QELKeySet* source, QELKeyDB* dest, QELKeySet** outSet)
{
    if (outSet != nullptr)
        *outSet = nullptr;
    if (source == nullptr || dest == nullptr || outSet == nullptr)
        return kQELError_BadParameters;
    try {
        KeyDBLocks locks({source->db.get(), dest});
        QELKeySet* copies = NewKeySet(dest);
        if (copies == nullptr)
            return kQELError_OutOfMemory;
        for (QELKeyDBObj* key : source->keys) {
            QELKeyDBObj* copy = nullptr;
            QELError error = CopyAnyKey(key, dest, &copy);
            if (error == kQELError_NoErr)
                error = AddToKeySet(copies, copy);
            if (error != kQELError_NoErr) {
                ReleaseKeySet(copies);
                return error;
            }
        }
        *outSet = copies;
        return kQELError_NoErr;
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}
