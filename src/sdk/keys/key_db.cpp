#include "sdk/keys/key_db.h"

#include <algorithm>
#include <functional>
#include <new>

#include "sdk/armor/armor.h"
#include "sdk/armor/armor_scanner.h"
#include "sdk/base/context.h"
#include "sdk/keys/key_mirror.h"
#include "sdk/base/live_counts.h"
#include "sdk/base/entry_guard.h"

namespace qel::sdk {

QELKeyDB* NewKeyDB(QELContext* context) noexcept
{
    auto* db = new (std::nothrow) QELKeyDB;
    if (db == nullptr)
        return nullptr;
    db->ffi = NewQuietFFI();
    if (db->ffi == nullptr) {
        delete db;
        return nullptr;
    }
    db->context = context;
    RetainContext(context);
    Live().keyDBs.fetch_add(1, std::memory_order_relaxed);
    return db;
}

void RetainKeyDB(QELKeyDB* db) noexcept
{
    db->references.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseKeyDB(QELKeyDB* db) noexcept
{
    if (db->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // rnp wipes the secret key material it holds when the FFI goes.
    rnp_ffi_destroy(db->ffi);
    QELContext* context = db->context;
    delete db;
    ReleaseContext(context);
    Live().keyDBs.fetch_sub(1, std::memory_order_relaxed);
}

KeyDBLocks::KeyDBLocks(std::vector<QELKeyDB*> dbs) : locked_(std::move(dbs))
{
    std::erase(locked_, nullptr);
    std::sort(locked_.begin(), locked_.end(), std::less<QELKeyDB*>());
    locked_.erase(std::unique(locked_.begin(), locked_.end()), locked_.end());
    for (QELKeyDB* db : locked_)
        db->mutex.lock();
}

KeyDBLocks::~KeyDBLocks()
{
    for (auto it = locked_.rbegin(); it != locked_.rend(); ++it)
        (*it)->mutex.unlock();
}

QELKeyDBObj* FindPrimaryByFingerprint(QELKeyDB* db, const std::string& fingerprintHex)
{
    for (QELKeyDBObj* key : db->keys)
        if (key->fingerprintHex == fingerprintHex)
            return key;
    return nullptr;
}

RnpKey HandleOf(const QELKeyDBObj* key) noexcept
{
    if (key == nullptr || key->fingerprintHex.empty())
        return nullptr;
    return LocateKey(key->db->ffi, "fingerprint", key->fingerprintHex);
}

QELError ExportKeyMaterial(const QELKeyDBObj* key, bool withSecret, std::vector<u8>& out)
{
    RnpKey handle = HandleOf(key->primary);
    RnpOutput output = MemoryOutput(0);
    if (!handle || !output)
        return kQELError_OutOfMemory;
    const u32 part = withSecret ? RNP_KEY_EXPORT_SECRET : RNP_KEY_EXPORT_PUBLIC;
    if (rnp_key_export(handle.get(), output.get(), part | RNP_KEY_EXPORT_SUBKEYS) != RNP_SUCCESS)
        return kQELError_InternalError;
    const auto bytes = MemoryOutputBytes(output.get());
    out.assign(bytes.begin(), bytes.end());
    return kQELError_NoErr;
}

namespace {

// The fingerprints that rnp's import report names, in order.
std::vector<std::string> FingerprintsOfReport(std::string_view report)
{
    std::vector<std::string> found;
    constexpr std::string_view kName = "\"fingerprint\"";
    size_t at = 0;
    while ((at = report.find(kName, at)) != std::string_view::npos) {
        at += kName.size();
        const size_t open = report.find('"', at);
        if (open == std::string_view::npos)
            break;
        const size_t close = report.find('"', open + 1);
        if (close == std::string_view::npos)
            break;
        found.emplace_back(report.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return found;
}

// The primary of a key handle (itself when primary).
RnpKey PrimaryOf(rnp_ffi_t ffi, RnpKey key)
{
    bool isPrimary = false;
    if (rnp_key_is_primary(key.get(), &isPrimary) != RNP_SUCCESS)
        return nullptr;
    if (isPrimary)
        return key;
    auto fingerprint = RnpText([&](char** t) { return rnp_key_get_primary_fprint(key.get(), t); });
    if (!fingerprint)
        return nullptr;
    return LocateKey(ffi, "fingerprint", *fingerprint);
}

// True when the first packet is a signature (tag 2), in either header format.
bool StartsWithSignature(std::span<const u8> packets)
{
    if (packets.empty() || (packets[0] & 0x80) == 0)
        return false;
    const u8 tag = (packets[0] & 0x40) != 0 ? packets[0] & 0x3F : (packets[0] >> 2) & 0x0F;
    return tag == 2;
}

// Revocation certificates are signatures without their key: rnp takes
// them apart from keys. Each armored block that holds signatures is offered
// (only those: rnp prints its complaint about any other to the process's
// standard error); the keys they change are mirrored again.
bool ImportStandaloneSignatures(QELKeyDB* db, std::span<const u8> data)
{
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    bool any = false;
    for (const TextRun& run : ScanArmor(text)) {
        if (run.kind != ArmorKind::PublicKey && run.kind != ArmorKind::Signature)
            continue;
        ArmorBlock decoded;
        if (ArmorDecode(text.substr(run.offset, run.length), decoded) != kQELError_NoErr ||
            !StartsWithSignature(decoded.data))
            continue;
        RnpInput block = InputFromBytes(decoded.data);
        if (block && rnp_import_signatures(db->ffi, block.get(), 0, nullptr) == RNP_SUCCESS)
            any = true;
    }
    if (!any)
        return false;
    // Cheap against import itself; keeps every mirrored flag current.
    for (QELKeyDBObj* key : std::vector<QELKeyDBObj*>(db->keys))
        if (RnpKey handle = HandleOf(key))
            MirrorPrimaryKey(db, handle.get());
    return !db->keys.empty();
}

}  // namespace

QELError ImportKeyData(QELKeyDB* db, std::span<const u8> data, u32 flags,
                       std::vector<QELKeyDBObj*>* touched)
{
    if (data.empty())
        return kQELError_CorruptData;
    RnpInput input = InputFromBytes(data);
    if (!input)
        return kQELError_OutOfMemory;
    auto report = RnpText([&](char** t) { return rnp_import_keys(db->ffi, input.get(), flags, t); });
    bool any = ImportStandaloneSignatures(db, data);
    if (!report)
        return any ? kQELError_NoErr : kQELError_CorruptData;
    for (const std::string& fingerprint : FingerprintsOfReport(*report)) {
        RnpKey primary = PrimaryOf(db->ffi, LocateKey(db->ffi, "fingerprint", fingerprint));
        if (!primary)
            continue;
        QELKeyDBObj* key = MirrorPrimaryKey(db, primary.get());
        if (key == nullptr)
            return kQELError_OutOfMemory;
        any = true;
        if (touched && std::find(touched->begin(), touched->end(), key) == touched->end())
            touched->push_back(key);
    }
    return any ? kQELError_NoErr : kQELError_CorruptData;
}

}  // namespace qel::sdk

using namespace qel::sdk;

static QELError sNewKeyDB(QELContext* context, QELKeyDB** out)
{
    if (context == nullptr || out == nullptr)
        return kQELError_BadParameters;
    QELKeyDB* db = NewKeyDB(context);
    if (db == nullptr)
        return kQELError_OutOfMemory;
    *out = db;
    return kQELError_NoErr;
}

QELError QELNewKeyDB(QELContext* context, QELKeyDB** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sNewKeyDB(context, out); });
}

static QELError sIncKeyDBRefCount(QELKeyDB* db)
{
    if (db == nullptr)
        return kQELError_BadParameters;
    RetainKeyDB(db);
    return kQELError_NoErr;
}

QELError QELIncKeyDBRefCount(QELKeyDB* db)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sIncKeyDBRefCount(db); });
}

static QELError sFreeKeyDB(QELKeyDB* db)
{
    if (db == nullptr)
        return kQELError_BadParameters;
    ReleaseKeyDB(db);
    return kQELError_NoErr;
}

QELError QELFreeKeyDB(QELKeyDB* db)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFreeKeyDB(db); });
}
