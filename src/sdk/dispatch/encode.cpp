// QELEncode for OpenPGP: encryption to keys and passphrases, attached,
// detached and clear signatures. librnp does the cryptography on a private
// keyring of copies; the layer writes the armor (64-character lines, no
// Version header, "Charset" where asked, the caller's line ends).
#include <cstdarg>
#include <memory>
#include <string>

#include "sdk/armor/armor.h"
#include "sdk/options/capped_sink.h"
#include "sdk/base/cleanse.h"
#include "sdk/base/context.h"
#include "sdk/options/encode_request.h"
#include "sdk/options/job.h"
#include "sdk/options/output_buffer.h"
#include "sdk/openpgp/private_keyring.h"
#include "sdk/smime/smime_encode.h"
#include "sdk/base/entry_guard.h"

namespace qel::sdk {
namespace {

constexpr u32 kMaxPassphraseAttempts = 3;
// Iterated and salted S2K count for passphrase encryption. Fixed and low: the
// only caller passes 256 random bits, for which iteration adds nothing.
constexpr size_t kS2KIterations = 65536;

const char* CipherName(u32 algorithm)
{
    switch (algorithm) {
    case kQELCipherAlgorithm_AES128: return "AES128";
    case kQELCipherAlgorithm_AES192: return "AES192";
    default: return "AES256";
    }
}

struct Encoder {
    QELJob job;
    EncodeRequest& r;
    PrivateKeyring ring;
    std::unique_ptr<CappedSink> sink;  // rnp's output
    std::string out;                   // a clear-signed text, rewritten

    ~Encoder() { Cleanse(out.data(), out.size()); }
};

bool Usable(const QELKeyDBObj* key)
{
    return !key->primary->revoked && !key->primary->expired && !key->revoked && !key->expired;
}

QELError CheckKeys(const EncodeRequest& r)
{
    for (const QELKeyDBObj* key : r.recipients)
        if (!Usable(key) || !key->canEncrypt)
            return kQELError_KeyUnusable;
    if (r.signer != nullptr) {
        if (!Usable(r.signer) || !r.signer->canSign)
            return kQELError_KeyUnusable;
        bool secret = r.signer->primary->hasSecret;
        for (const QELKeyDBObj* sub : r.signer->primary->subkeys)
            secret = secret || sub->hasSecret;
        if (!secret)
            return kQELError_NoSecretKey;
    }
    return kQELError_NoErr;
}

QELError FillRing(Encoder& e)
{
    if (const QELError error = e.ring.Open())
        return error;
    for (const QELKeyDBObj* key : e.r.recipients)
        if (const QELError error = e.ring.Add(key, false))
            return error;
    if (e.r.signer != nullptr)
        return e.ring.Add(e.r.signer, true);
    return kQELError_NoErr;
}

RnpKey DefaultKey(const PrivateKeyring& ring, const QELKeyDBObj* key, const char* usage)
{
    RnpKey primary = ring.Handle(key->primary);
    rnp_key_handle_t found = nullptr;
    if (!primary || rnp_key_get_default_key(primary.get(), usage, 0, &found) != RNP_SUCCESS)
        return nullptr;
    return RnpKey(found);
}

RnpKey SigningKey(const Encoder& e)
{
    const QELKeyDBObj* signer = e.r.signer;
    if (signer->type == kQELKeyDBObjType_SubKey)
        return e.ring.Handle(signer);
    return DefaultKey(e.ring, signer, "sign");
}

bool TryUnlock(rnp_key_handle_t key, const SecretBytes& passphrase)
{
    return rnp_key_unlock(key, reinterpret_cast<const char*>(passphrase.data())) == RNP_SUCCESS;
}

// Unlocks the signing key of the private keyring: the sub-list's and the
// top-level passphrases first, then passphrase events when a handler is set.
QELError UnlockSigningKey(Encoder& e, rnp_key_handle_t key)
{
    bool locked = false;
    if (rnp_key_is_locked(key, &locked) != RNP_SUCCESS || !locked)
        return kQELError_NoErr;
    for (const auto& passphrase : e.r.signerPassphrases)
        if (passphrase && TryUnlock(key, *passphrase))
            return kQELError_NoErr;
    for (u32 attempt = 1; e.job.handler != nullptr && attempt <= kMaxPassphraseAttempts; ++attempt) {
        QELEvent event{};
        event.data.passphraseData.key = e.r.signer;
        event.data.passphraseData.attempt = attempt;
        if (const QELError answer = RaiseJobEvent(e.job, kQELEvent_Passphrase, event))
            return answer;
        const std::vector<Option> added = std::move(e.job.added);
        if (added.empty())
            break;
        for (const Option& option : added)
            if (TryUnlock(key, *option.secret))
                return kQELError_NoErr;
    }
    return kQELError_BadPassphrase;
}

// Runs rnp into a capped buffer, kept in the encoder.
template <typename Build>
QELError RunIntoMemory(Encoder& e, Build&& build)
{
    RnpInput input = InputFromBytes(e.r.input);
    // Packets add little to their data: one buffer of about the input's
    // size holds the result (a detached signature holds no data).
    const size_t expected = e.r.detached ? 0 : e.r.input.size() + 4096;
    e.sink = std::make_unique<CappedSink>(OutputLimit(*e.r.output, e.job.context), expected);
    rnp_output_t output = e.sink->Output();
    if (!input || output == nullptr)
        return kQELError_OutOfMemory;
    QELError error = build(input.get(), output);
    e.sink->Close();
    if (e.sink->Exceeded())
        error = kQELError_BufferTooSmall;
    return error;
}

// The text a clear signature covers: the line break before the signature
// block is no part of it (RFC 4880 §7.1), so a final line break of the
// input becomes that separator, as GnuPG writes it.
std::span<const u8> ClearSignedText(std::span<const u8> input)
{
    if (!input.empty() && input.back() == '\n')
        input = input.first(input.size() - 1);
    if (!input.empty() && input.back() == '\r')
        input = input.first(input.size() - 1);
    return input;
}

QELError Sign(Encoder& e, rnp_key_handle_t key)
{
    if (e.r.clearSign)
        e.r.input = ClearSignedText(e.r.input);
    return RunIntoMemory(e, [&](rnp_input_t input, rnp_output_t output) -> QELError {
        rnp_op_sign_t op = nullptr;
        rnp_result_t result;
        if (e.r.detached)
            result = rnp_op_sign_detached_create(&op, e.ring.ffi(), input, output);
        else if (e.r.clearSign)
            result = rnp_op_sign_cleartext_create(&op, e.ring.ffi(), input, output);
        else
            result = rnp_op_sign_create(&op, e.ring.ffi(), input, output);
        if (result != RNP_SUCCESS)
            return ErrorFromRnp(result);
        std::unique_ptr<rnp_op_sign_st, rnp_result_t (*)(rnp_op_sign_t)> owner(op, rnp_op_sign_destroy);
        if (rnp_op_sign_add_signature(op, key, nullptr) != RNP_SUCCESS ||
            rnp_op_sign_set_hash(op, "SHA256") != RNP_SUCCESS)
            return kQELError_KeyUnusable;
        if (!e.r.detached && !e.r.clearSign) {
            rnp_op_sign_set_compression(op, "Uncompressed", 0);
            if (!e.r.fileName.empty())
                rnp_op_sign_set_file_name(op, e.r.fileName.c_str());
        }
        rnp_op_sign_set_armor(op, e.r.clearSign);
        return ErrorFromRnp(rnp_op_sign_execute(op));
    });
}

QELError Encrypt(Encoder& e, rnp_key_handle_t signingKey)
{
    std::vector<RnpKey> recipients;
    for (const QELKeyDBObj* key : e.r.recipients) {
        recipients.push_back(DefaultKey(e.ring, key, "encrypt"));
        if (!recipients.back())
            return kQELError_KeyUnusable;
    }
    return RunIntoMemory(e, [&](rnp_input_t input, rnp_output_t output) -> QELError {
        rnp_op_encrypt_t op = nullptr;
        if (rnp_op_encrypt_create(&op, e.ring.ffi(), input, output) != RNP_SUCCESS)
            return kQELError_OutOfMemory;
        std::unique_ptr<rnp_op_encrypt_st, rnp_result_t (*)(rnp_op_encrypt_t)> owner(op, rnp_op_encrypt_destroy);
        for (const RnpKey& key : recipients)
            if (rnp_op_encrypt_add_recipient(op, key.get()) != RNP_SUCCESS)
                return kQELError_KeyUnusable;
        const char* cipher = CipherName(e.r.cipher);
        if (e.r.conventional &&
            rnp_op_encrypt_add_password(op, reinterpret_cast<const char*>(e.r.conventional->data()),
                                        "SHA256", kS2KIterations, cipher) != RNP_SUCCESS)
            return kQELError_InternalError;
        if (signingKey != nullptr && (rnp_op_encrypt_add_signature(op, signingKey, nullptr) != RNP_SUCCESS ||
                                      rnp_op_encrypt_set_hash(op, "SHA256") != RNP_SUCCESS))
            return kQELError_KeyUnusable;
        if (rnp_op_encrypt_set_cipher(op, cipher) != RNP_SUCCESS ||
            rnp_op_encrypt_set_aead(op, "None") != RNP_SUCCESS ||
            rnp_op_encrypt_set_compression(op, e.r.compress ? "ZIP" : "Uncompressed", e.r.compress ? 6 : 0) !=
                RNP_SUCCESS)
            return kQELError_UnsupportedAlgorithm;
        if (!e.r.fileName.empty())
            rnp_op_encrypt_set_file_name(op, e.r.fileName.c_str());
        rnp_op_encrypt_set_armor(op, false);
        return ErrorFromRnp(rnp_op_encrypt_execute(op));
    });
}

ArmorHeaders CharsetHeader(const EncodeRequest& r)
{
    ArmorHeaders headers;
    if (!r.charset.empty())
        headers.emplace_back("Charset", r.charset);
    return headers;
}

// rnp's clear-signed text with the signature block written again by the
// layer: "Charset" only there (GnuPG refuses it in the cleartext header).
QELError RewriteClearSigned(Encoder& e, std::string_view signedText)
{
    constexpr std::string_view kBegin = "-----BEGIN PGP SIGNATURE-----";
    size_t at = signedText.find(kBegin);
    while (at != std::string::npos && at > 0 && signedText[at - 1] != '\n' && signedText[at - 1] != '\r')
        at = signedText.find(kBegin, at + 1);
    if (at == std::string::npos)
        return kQELError_InternalError;
    ArmorBlock signature;
    if (const QELError error = ArmorDecode(signedText.substr(at), signature))
        return kQELError_InternalError;
    const std::string_view cleartext = signedText.substr(0, at);
    const std::string_view eol = LineEndFor(e.r.lineEnd, cleartext);
    e.out = e.r.lineEnd == 0 ? std::string(cleartext) : ConvertLineEnds(cleartext, eol);
    e.out += ArmorEncode("PGP SIGNATURE", CharsetHeader(e.r), signature.data, eol);
    return kQELError_NoErr;
}

// Hands the result to the caller; armor is written straight into the
// caller's block.
QELError Finish(Encoder& e)
{
    const std::span<const u8> binary = e.sink->Bytes();
    if (e.r.clearSign) {
        const std::string_view text(reinterpret_cast<const char*>(binary.data()), binary.size());
        if (const QELError error = RewriteClearSigned(e, text))
            return error;
        return DeliverOutput(*e.r.output, e.job.context,
                             std::span(reinterpret_cast<const u8*>(e.out.data()), e.out.size()));
    }
    if (!e.r.armor)
        return DeliverOutput(*e.r.output, e.job.context, binary);
    const std::string_view label = e.r.detached ? "PGP SIGNATURE" : "PGP MESSAGE";
    const ArmorHeaders headers = CharsetHeader(e.r);
    const std::string_view eol = LineEndFor(e.r.lineEnd, {});
    return DeliverOutputWritten(*e.r.output, e.job.context, ArmorEncodedSize(label, headers, binary.size(), eol),
                                [&](std::span<u8> block) {
                                    return ArmorEncodeInto(label, headers, binary, eol,
                                                           {reinterpret_cast<char*>(block.data()), block.size()});
                                });
}

QELError RunEncode(Encoder& e)
{
    if (const QELError error = CheckKeys(e.r))
        return error;
    if (const QELError error = FillRing(e))
        return error;
    RnpKey signingKey;
    if (e.r.signer != nullptr) {
        signingKey = SigningKey(e);
        if (!signingKey)
            return kQELError_KeyUnusable;
        if (const QELError error = UnlockSigningKey(e, signingKey.get()))
            return error;
    }
    const bool encrypts = !e.r.recipients.empty() || e.r.conventional;
    const QELError error = encrypts ? Encrypt(e, signingKey.get()) : Sign(e, signingKey.get());
    if (error != kQELError_NoErr)
        return error;
    return Finish(e);
}

}  // namespace
}  // namespace qel::sdk

using namespace qel::sdk;

QELError QELEncode(QELContext* context, ...)
{
    va_list lists;
    va_start(lists, context);
    std::vector<Option> options;
    const Option* output = nullptr;
    QELError error = BeginOutputCall(context, lists, options, output);
    va_end(lists);
    if (error != kQELError_NoErr)
        return error;
    try {
        if (IsSMIMEEncode(options))
            return EncodeSMIMECall(context, options);
        EncodeRequest request;
        if (const QELError bad = ReadEncodeRequest(options, request))
            return bad;
        KeyDBLocks locks(request.databases);
        Encoder encoder{QELJob{context, request.handler, request.userValue, false, 0, {}}, request, {}, {}, {}};
        error = RunEncode(encoder);
    } catch (...) {
        error = kQELError_OutOfMemory;
    }
    if (error != kQELError_NoErr)
        ClearOutput(output);
    return error;
}

static const char* sGetMICAlgorithmName(u32 outputFormat)
{
    switch (outputFormat) {
    case kFormatOpenPGP: return "pgp-sha256";
    case kFormatSMIMEDetachedSignature:
    case kFormatSMIMEEnvelopedData: return "sha-256";
    default: return nullptr;
    }
}

const char* QELGetMICAlgorithmName(u32 outputFormat)
{
    return qel::sdk::Guarded(nullptr, [&] { return sGetMICAlgorithmName(outputFormat); });
}
