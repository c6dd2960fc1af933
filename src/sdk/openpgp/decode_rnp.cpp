// The cryptographic work of a decode section, done by librnp on the
// database's FFI: decryption with integrity checks, verification, and the
// passphrase prompts rnp asks for, answered from the job's options and the
// Passphrase event.
#include <cstring>
#include <optional>

#include "sdk/options/capped_sink.h"
#include "sdk/base/cleanse.h"
#include "sdk/openpgp/decoder.h"
#include "sdk/keys/key_id.h"
#include "sdk/keys/key_properties.h"
#include "sdk/keys/key_set.h"

namespace qel::sdk {
namespace {

constexpr u32 kMaxPassphraseAttempts = 3;

struct SignatureInfo {
    QELKeyID id{};
    QELKeyDBObj* key = nullptr;
    rnp_result_t status = RNP_ERROR_GENERIC;
    u32 hash = 0;
    u32 created = 0;
    u32 expires = 0;
    bool revoked = false;
    bool expired = false;
};

struct VerifyResult {
    VerifyResult(u64 cap, size_t expected) : sink(cap, expected) {}
    QELError error = kQELError_NoErr;
    CappedSink sink;
    std::string mode = "none";
    std::string cipher;
    bool valid = false;
    std::optional<std::string> fileName;
    std::optional<std::string> usedKeyID;
    bool usedSymmetric = false;
    std::vector<SignatureInfo> signatures;
    bool symmetricAsked = false;
};

u32 NamedId(std::string_view name, std::initializer_list<std::pair<std::string_view, u32>> table)
{
    for (const auto& [n, id] : table)
        if (n == name)
            return id;
    return 0;
}

u32 HashId(std::string_view name)
{
    return NamedId(name, {{"MD5", 1}, {"SHA1", 2}, {"RIPEMD160", 3}, {"SHA256", 8}, {"SHA384", 9},
                          {"SHA512", 10}, {"SHA224", 11}, {"SHA3-256", 12}, {"SHA3-512", 14}});
}

u32 CipherId(std::string_view name)
{
    return NamedId(name, {{"IDEA", 1}, {"TRIPLEDES", 2}, {"CAST5", 3}, {"BLOWFISH", 4}, {"AES128", 7},
                          {"AES192", 8}, {"AES256", 9}, {"TWOFISH", 10}, {"CAMELLIA128", 11},
                          {"CAMELLIA192", 12}, {"CAMELLIA256", 13}});
}

QELKeyDBObj* FindObject(QELKeyDB* db, const std::string& fingerprintHex)
{
    for (QELKeyDBObj* key : db->keys) {
        if (key->fingerprintHex == fingerprintHex)
            return key;
        for (QELKeyDBObj* sub : key->subkeys)
            if (sub->fingerprintHex == fingerprintHex)
                return sub;
    }
    return nullptr;
}

bool Give(const SecretBytes& passphrase, char* buffer, size_t size)
{
    if (size_t{passphrase.size()} + 1 > size)
        return false;
    std::memcpy(buffer, passphrase.data(), passphrase.size());
    buffer[passphrase.size()] = '\0';
    return true;
}

// Tests a passphrase on the key without leaving it unlocked.
bool Unlocks(rnp_key_handle_t key, const SecretBytes& passphrase)
{
    if (rnp_key_unlock(key, reinterpret_cast<const char*>(passphrase.data())) != RNP_SUCCESS)
        return false;
    rnp_key_lock(key);
    return true;
}

// Raises a Passphrase event and takes the passphrases the handler added.
std::optional<std::vector<Option>> AskPassphrase(Decoder& d, QELKeyDBObj* key, u32 attempt)
{
    QELEvent event{};
    event.data.passphraseData.key = key;
    event.data.passphraseData.conventional = key == nullptr ? 1 : 0;
    event.data.passphraseData.attempt = attempt;
    if (!Raise(d, kQELEvent_Passphrase, event))
        return std::nullopt;
    return std::move(d.job.added);
}

bool KeyPassphrase(Decoder& d, rnp_key_handle_t key, char* buffer, size_t size)
{
    const auto fingerprint = RnpText([&](char** t) { return rnp_key_get_fprint(key, t); });
    QELKeyDBObj* obj = fingerprint ? FindObject(d.db, *fingerprint) : nullptr;
    if (d.keyExhausted[obj])
        return false;
    for (const auto& passphrase : d.r.passphrases)
        if (Unlocks(key, *passphrase))
            return Give(*passphrase, buffer, size);
    for (u32 attempt = 1; d.job.handler != nullptr && attempt <= kMaxPassphraseAttempts; ++attempt) {
        const auto added = AskPassphrase(d, obj, attempt);
        if (!added || added->empty())
            break;
        for (const Option& option : *added)
            if (Unlocks(key, *option.secret))
                return Give(*option.secret, buffer, size);
    }
    d.keyExhausted[obj] = true;
    return false;
}

bool SymmetricPassphrase(Decoder& d, VerifyResult& run, char* buffer, size_t size)
{
    run.symmetricAsked = true;
    if (d.nextSymmetric < d.r.passphrases.size())
        return Give(*d.r.passphrases[d.nextSymmetric++], buffer, size);
    if (d.symmetricExhausted || d.job.handler == nullptr || d.symmetricAttempts >= kMaxPassphraseAttempts) {
        d.symmetricExhausted = true;
        return false;
    }
    const auto added = AskPassphrase(d, nullptr, ++d.symmetricAttempts);
    if (!added || added->empty()) {
        d.symmetricExhausted = true;
        return false;
    }
    // One try per event; the passphrase stays alive for rnp's use.
    d.addedSymmetric.push_back(added->front().secret);
    return Give(*d.addedSymmetric.back(), buffer, size);
}

struct PasswordContext {
    Decoder* d;
    VerifyResult* run;
};

bool PasswordCallback(rnp_ffi_t, void* app, rnp_key_handle_t key, const char*, char buffer[], size_t size)
{
    auto* context = static_cast<PasswordContext*>(app);
    Decoder& d = *context->d;
    if (d.aborted != kQELError_NoErr)
        return false;
    try {
        return key != nullptr ? KeyPassphrase(d, key, buffer, size)
                              : SymmetricPassphrase(d, *context->run, buffer, size);
    } catch (...) {
        return false;
    }
}

void ReadSignature(Decoder& d, rnp_op_verify_signature_t sig, SignatureInfo& info)
{
    info.status = rnp_op_verify_signature_get_status(sig);
    info.hash = HashId(RnpText([&](char** t) { return rnp_op_verify_signature_get_hash(sig, t); }).value_or(""));
    uint32_t created = 0;
    uint32_t expires = 0;
    rnp_op_verify_signature_get_times(sig, &created, &expires);
    info.created = created;
    info.expires = expires;
    rnp_key_handle_t raw = nullptr;
    if (rnp_op_verify_signature_get_key(sig, &raw) == RNP_SUCCESS && raw != nullptr) {
        RnpKey key(raw);
        const auto fingerprint = RnpText([&](char** t) { return rnp_key_get_fprint(key.get(), t); });
        info.key = fingerprint ? FindObject(d.db, *fingerprint) : nullptr;
        bool flag = false;
        info.revoked = rnp_key_is_revoked(key.get(), &flag) == RNP_SUCCESS && flag;
        info.expired = rnp_key_is_expired(key.get(), &flag) == RNP_SUCCESS && flag;
    }
    if (info.key != nullptr) {
        info.id = KeyIDOfObject(info.key);
        info.revoked = info.revoked || info.key->primary->revoked;
        info.expired = info.expired || info.key->primary->expired;
        return;
    }
    rnp_signature_handle_t rawSig = nullptr;
    if (rnp_op_verify_signature_get_handle(sig, &rawSig) != RNP_SUCCESS)
        return;
    RnpSignature handle(rawSig);
    const auto keyID = RnpText([&](char** t) { return rnp_signature_get_keyid(handle.get(), t); });
    const auto fpr = RnpText([&](char** t) { return rnp_signature_get_key_fprint(handle.get(), t); });
    auto idBytes = keyID ? ParseHex(*keyID) : std::nullopt;
    auto fprBytes = fpr ? ParseHex(*fpr) : std::nullopt;
    std::array<u8, 8> id{};
    if (idBytes && idBytes->size() == 8)
        std::copy(idBytes->begin(), idBytes->end(), id.begin());
    else if (fprBytes && fprBytes->size() == 20)
        std::copy(fprBytes->end() - 8, fprBytes->end(), id.begin());
    info.id = OpenPGPKeyID(std::span<const u8, 8>(id),
                           fprBytes && fprBytes->size() == 20 ? fprBytes->data() : nullptr);
}

void ReadResults(Decoder& d, rnp_op_verify_t op, VerifyResult& run)
{
    char* mode = nullptr;
    char* cipher = nullptr;
    bool valid = false;
    if (rnp_op_verify_get_protection_info(op, &mode, &cipher, &valid) == RNP_SUCCESS) {
        run.mode = mode ? mode : "none";
        run.cipher = cipher ? cipher : "";
        run.valid = valid;
    }
    rnp_buffer_destroy(mode);
    rnp_buffer_destroy(cipher);
    run.fileName = RnpText([&](char** t) { return rnp_op_verify_get_file_info(op, t, nullptr); });
    rnp_recipient_handle_t used = nullptr;
    if (rnp_op_verify_get_used_recipient(op, &used) == RNP_SUCCESS && used != nullptr)
        run.usedKeyID = RnpText([&](char** t) { return rnp_recipient_get_keyid(used, t); });
    rnp_symenc_handle_t symenc = nullptr;
    run.usedSymmetric = rnp_op_verify_get_used_symenc(op, &symenc) == RNP_SUCCESS && symenc != nullptr;
    size_t count = 0;
    rnp_op_verify_get_signature_count(op, &count);
    for (size_t i = 0; i < count; ++i) {
        rnp_op_verify_signature_t sig = nullptr;
        if (rnp_op_verify_get_signature_at(op, i, &sig) != RNP_SUCCESS)
            continue;
        run.signatures.emplace_back();
        ReadSignature(d, sig, run.signatures.back());
    }
}

QELError MapResult(rnp_result_t result, const VerifyResult& run)
{
    if (run.sink.Exceeded())
        return kQELError_BufferTooSmall;
    if (run.mode == "cfb")
        return kQELError_NotIntegrityProtected;
    switch (result) {
    case RNP_SUCCESS:
    case RNP_ERROR_SIGNATURE_INVALID:  // per-signature status; the output stands
    case RNP_ERROR_SIGNATURE_EXPIRED:
        break;
    default: {
        QELError error = ErrorFromRnp(result);
        if (error == kQELError_InternalError || error == kQELError_BufferTooSmall)
            error = kQELError_CorruptData;  // rnp's other failures on hostile input
        // Decryption started but the data did not check out.
        if (run.mode != "none" && error == kQELError_CorruptData)
            return kQELError_IntegrityCheckFailed;
        return error;
    }
    }
    if (run.mode != "none" && !run.valid)
        return kQELError_NotIntegrityProtected;
    return kQELError_NoErr;
}

// One rnp run over the section's data (with signed data for a detached
// signature).
void Verify(Decoder& d, std::span<const u8> data, const std::span<const u8>* signedData, VerifyResult& run)
{
    RnpInput input = InputFromBytes(data);
    RnpInput signedInput = signedData ? InputFromBytes(*signedData) : nullptr;
    rnp_output_t output = run.sink.Output();
    if (!input || (signedData && !signedInput) || output == nullptr) {
        run.error = kQELError_OutOfMemory;
        return;
    }
    PasswordContext context{&d, &run};
    rnp_ffi_set_pass_provider(d.db->ffi, PasswordCallback, &context);
    rnp_op_verify_t op = nullptr;
    rnp_result_t result = signedData ? rnp_op_verify_detached_create(&op, d.db->ffi, signedInput.get(), input.get())
                                     : rnp_op_verify_create(&op, d.db->ffi, input.get(), output);
    if (result == RNP_SUCCESS) {
        rnp_op_verify_set_flags(op, RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT);
        result = rnp_op_verify_execute(op);
        ReadResults(d, op, run);
        rnp_op_verify_destroy(op);
    }
    rnp_ffi_set_pass_provider(d.db->ffi, nullptr, nullptr);
    run.sink.Close();
    run.error = MapResult(result, run);
    if (run.error != kQELError_NoErr)
        run.sink.Clear();
}

bool SymmetricLeft(const Decoder& d)
{
    return !d.symmetricExhausted &&
           (d.nextSymmetric < d.r.passphrases.size() ||
            (d.job.handler != nullptr && d.symmetricAttempts < kMaxPassphraseAttempts));
}

void ResetPassphrases(Decoder& d)
{
    d.keyExhausted.clear();
    d.nextSymmetric = 0;
    d.symmetricAttempts = 0;
    d.symmetricExhausted = false;
    d.addedSymmetric.clear();
}

// Runs rnp, again while a wrong symmetric passphrase leaves others to try.
std::unique_ptr<VerifyResult> VerifyWithRetries(Decoder& d, std::span<const u8> data,
                                                const std::span<const u8>* signedData)
{
    ResetPassphrases(d);
    for (;;) {
        // Uncompressed data decrypts to less than its packets: one buffer
        // of that size usually holds the whole result.
        auto run = std::make_unique<VerifyResult>(d.RemainingCap(), data.size());
        Verify(d, data, signedData, *run);
        if (d.aborted == kQELError_NoErr && run->error == kQELError_BadPassphrase && run->symmetricAsked &&
            SymmetricLeft(d))
            continue;
        return run;
    }
}

bool RaiseSignatures(Decoder& d, const Section& s, const VerifyResult& run)
{
    for (const SignatureInfo& info : run.signatures) {
        QELEvent event{};
        QELEventSignatureData& data = event.data.signatureData;
        data.signingKeyID = info.id;
        data.signingKey = info.key;
        data.checked = info.key != nullptr && info.status != RNP_ERROR_NOT_SUPPORTED ? 1 : 0;
        data.verified = info.key != nullptr && info.status == RNP_SUCCESS ? 1 : 0;
        data.keyRevoked = info.revoked ? 1 : 0;
        data.keyExpired = info.expired ? 1 : 0;
        if (info.key != nullptr) {
            data.keyDisabled = info.key->primary->disabled ? 1 : 0;
            data.keyValidity = info.revoked || info.expired ? 1 : EffectiveValidity(info.key);
        }
        data.keyMeetsValidityThreshold = data.keyValidity == 3 ? 1 : 0;
        data.creationTime = info.created;
        data.expirationPeriod = info.expires;
        data.hashAlgorithm = info.hash;
        data.charset = s.charset.empty() ? nullptr : s.charset.c_str();
        if (!Raise(d, kQELEvent_Signature, event))
            return false;
    }
    return true;
}

// The recipients event: raised before any attempt to decrypt.
bool RaiseRecipients(Decoder& d, const SessionKeys& keys)
{
    KeySetRef matched;
    for (const QELKeyID& id : keys.keyIDs) {
        QELKeyDBObj* found = nullptr;
        if (QELFindKeyByKeyID(d.db, &id, &found) != kQELError_NoErr)
            continue;
        if (!matched.get()) {
            QELKeySet* set = NewKeySet(d.db);
            if (set == nullptr)
                continue;
            matched = KeySetRef(set);
            ReleaseKeySet(set);
        }
        AddToKeySet(matched.get(), found);
    }
    QELEvent event{};
    QELEventRecipientsData& data = event.data.recipientsData;
    data.recipientSet = matched.get();
    data.keyCount = static_cast<u32>(keys.keyIDs.size());
    data.conventionalPassphraseCount = keys.passphraseCount;
    data.keyIDCount = static_cast<u32>(keys.keyIDs.size());
    data.keyIDs = keys.keyIDs.empty() ? nullptr : keys.keyIDs.data();
    return Raise(d, kQELEvent_Recipients, event);
}

bool RaiseDecryption(Decoder& d, const Section& s, const SessionKeys& keys, const VerifyResult& run)
{
    std::vector<QELKeyID> ids;
    std::optional<QELKeyID> used;
    if (run.usedKeyID) {
        if (auto bytes = ParseHex(*run.usedKeyID); bytes && bytes->size() == 8)
            used = OpenPGPKeyID(std::span<const u8, 8>(bytes->data(), 8));
    }
    if (used)
        ids.push_back(*used);
    for (const QELKeyID& id : keys.keyIDs)
        if (!used || QELCompareKeyIDs(&id, &*used) != 0)
            ids.push_back(id);
    if (run.usedSymmetric)
        ids.clear();  // decrypted with a passphrase
    QELEvent event{};
    QELEventDecryptionData& data = event.data.decryptionData;
    data.cipherAlgorithm = CipherId(run.cipher);
    data.keyIDCount = static_cast<u32>(ids.size());
    data.keyIDs = ids.empty() ? nullptr : ids.data();
    data.charset = s.charset.empty() ? nullptr : s.charset.c_str();
    return Raise(d, kQELEvent_Decryption, event);
}

// Literal data name as a safe suggestion: up to the first NUL, no control
// characters, no path, at most 255 bytes.
OutputInfo OutputInfoOf(const Section& s, const VerifyResult& run)
{
    OutputInfo info;
    if (s.clearSigned)
        return info;
    info.typeCode = 'b';
    if (s.type != kQELSection_Encrypted) {
        for (const Packet& p : WalkPackets(s.binary).packets)
            if (p.tag == 11 && !p.body.empty())
                info.typeCode = p.body[0];
    }
    if (!run.fileName)
        return info;
    std::string name = run.fileName->substr(0, run.fileName->find('\0'));
    if (name == "_CONSOLE") {
        info.forYourEyesOnly = true;
        return info;
    }
    std::string clean;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            clean += c;
    const size_t slash = clean.find_last_of("/\\");
    if (slash != std::string::npos)
        clean.erase(0, slash + 1);
    if (clean.size() > 255) {
        size_t end = 255;
        while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80)
            --end;
        clean.resize(end);
    }
    if (clean.empty() || clean == "." || clean == "..")
        return info;
    info.fileName = clean;
    info.hasFileName = true;
    return info;
}

// A hidden recipient's packet carries a zero key ID, which rnp does not try
// keys for: the layer tries each secret key of the database that fits the
// packet's algorithm by naming it in a copy of the message.
void TryHiddenRecipients(Decoder& d, const Section& s, std::unique_ptr<VerifyResult>& run)
{
    std::vector<size_t> idOffsets;
    u8 algorithm = 0;
    for (const Packet& p : WalkPackets(s.binary).packets) {
        if (p.tag != 1 && p.tag != 3)
            break;
        static const u8 zero[8] = {};
        if (p.tag == 1 && p.body.size() >= 10 && p.body[0] == 3 && std::memcmp(p.body.data() + 1, zero, 8) == 0) {
            idOffsets.push_back(static_cast<size_t>(p.body.data() - s.binary.data()) + 1);
            algorithm = p.body[9];
        }
    }
    if (idOffsets.empty())
        return;
    std::vector<const QELKeyDBObj*> candidates;
    for (const QELKeyDBObj* key : d.db->keys) {
        if (key->hasSecret && key->canEncrypt && key->algorithm == algorithm)
            candidates.push_back(key);
        for (const QELKeyDBObj* sub : key->subkeys)
            if (sub->hasSecret && sub->canEncrypt && sub->algorithm == algorithm)
                candidates.push_back(sub);
    }
    std::vector<u8> named = s.binary;
    for (const QELKeyDBObj* key : candidates) {
        for (size_t offset : idOffsets)
            std::copy(key->keyID.begin(), key->keyID.end(), named.begin() + static_cast<std::ptrdiff_t>(offset));
        auto attempt = VerifyWithRetries(d, named, nullptr);
        if (d.aborted != kQELError_NoErr || attempt->error == kQELError_NoErr) {
            run = std::move(attempt);
            return;
        }
    }
}

}  // namespace

QELError DecodeMessage(Decoder& d, Section& s)
{
    const bool encrypted = s.type == kQELSection_Encrypted;
    SessionKeys keys;
    if (encrypted) {
        keys = ReadSessionKeys(WalkPackets(s.binary).packets);
        if (!RaiseRecipients(d, keys))
            return d.aborted;
    }
    const std::span<const u8> data = s.clearSigned ? s.raw : std::span<const u8>(s.binary);
    auto run = VerifyWithRetries(d, data, nullptr);
    if (d.aborted != kQELError_NoErr)
        return d.aborted;
    if (encrypted && run->error == kQELError_NoSecretKey)
        TryHiddenRecipients(d, s, run);
    if (d.aborted != kQELError_NoErr)
        return d.aborted;
    if (run->error != kQELError_NoErr)
        return run->error;
    const bool decrypted = run->mode != "none";
    if (d.r.requireEncryption && !decrypted)
        return kQELError_NotEncrypted;
    if (decrypted && !RaiseDecryption(d, s, keys, *run))
        return d.aborted;
    const OutputInfo info = OutputInfoOf(s, *run);
    // The packets are no longer needed: the output need not share memory
    // with them.
    std::vector<u8>().swap(s.binary);
    const bool isText = d.r.text || s.clearSigned || info.typeCode == 't' || info.typeCode == 'u';
    std::vector<u8> converted;
    const QELError error = DeliverSectionOutput(d, NormaliseText(d, run->sink.Bytes(), isText, converted), info);
    Cleanse(converted.data(), converted.size());
    if (error != kQELError_NoErr)
        return error;
    if (!RaiseSignatures(d, s, *run))
        return d.aborted;
    return kQELError_NoErr;
}

QELError DecodeDetached(Decoder& d, Section& s)
{
    QELEvent event{};
    if (!Raise(d, kQELEvent_DetachedSignature, event))
        return d.aborted;
    std::vector<Option> added = std::move(d.job.added);
    std::span<const u8> signedData = d.r.signedData;
    bool have = d.r.haveSignedData;
    if (!added.empty() && !added.back().children.empty()) {
        const Option& input = added.back().children.back();
        signedData = {static_cast<const u8*>(input.data), input.length};
        have = true;
    }
    if (!have)
        return kQELError_SignedDataMissing;
    if (d.r.requireEncryption)
        return kQELError_NotEncrypted;
    const auto run = VerifyWithRetries(d, s.binary, &signedData);
    if (d.aborted != kQELError_NoErr)
        return d.aborted;
    if (run->error != kQELError_NoErr)
        return run->error;
    if (!RaiseSignatures(d, s, *run))
        return d.aborted;
    return kQELError_NoErr;
}

}  // namespace qel::sdk
