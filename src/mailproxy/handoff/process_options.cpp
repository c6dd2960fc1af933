// Initialising, releasing and copying the per-message options. A copy takes
// its references one by one and remembers exactly which it took, so that a
// copy that fails part-way releases those and no others.
#include "mailproxy/handoff/process_options.h"

#include <cstdlib>
#include <cstring>

#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mailproxy/handoff/option_calls.h"

namespace {

using Options = QELProxyMailProcessMessageOptions;

void sInit(Options* options)
{
    *options = Options{};
    options->decodeStatusVerbosity = 2;
    // Every entry: a decrypted message without annotation would hide what
    // was and was not protected. A host that wants none sets 0.
    options->annotationLevel = 1;
}

void sReleaseKeyDBOf(const QELProxyMailOptionCalls& calls, QELKeyDBObj* key)
{
    if (key == nullptr)
        return;
    if (QELKeyDB* db = calls.keyDBOf(key))
        calls.freeKeyDB(db);
}

void sFree(Options* options)
{
    const QELProxyMailOptionCalls& calls = QELProxyMailOptionCallsInt();
    if (options->encryptKeySet != nullptr)
        calls.freeKeySet(options->encryptKeySet);
    sReleaseKeyDBOf(calls, options->signingKey);
    sReleaseKeyDBOf(calls, options->smimeSigner);
    sReleaseKeyDBOf(calls, options->spoofVerificationKey);
    if (options->decryptKeyDB != nullptr)
        calls.freeKeyDB(options->decryptKeyDB);
    if (options->encodeOptions != nullptr)
        calls.freeOptionList(options->encodeOptions);
    if (options->decodeOptions != nullptr)
        calls.freeOptionList(options->decodeOptions);
    std::free(options->footer);
    std::free(options->htmlFooter);
    std::free(options->senderAddress);
    sInit(options);
}

// A reference on the key's database, and the key into `slot` once it is held.
QELError sTakeKey(const QELProxyMailOptionCalls& calls, QELKeyDBObj* key, QELKeyDBObj*& slot)
{
    if (key == nullptr)
        return 0;
    QELKeyDB* db = calls.keyDBOf(key);
    if (db == nullptr)
        return kQELError_BadParameters;
    const QELError err = calls.incKeyDB(db);
    if (err == 0)
        slot = key;
    return err;
}

// Step 1: the references, in the record's order; the first failure stops.
QELError sTakeReferences(const QELProxyMailOptionCalls& calls, const Options& from, Options& made)
{
    QELError err = 0;
    if (from.encryptKeySet != nullptr && (err = calls.incKeySet(from.encryptKeySet)) == 0)
        made.encryptKeySet = from.encryptKeySet;
    if (err == 0)
        err = sTakeKey(calls, from.signingKey, made.signingKey);
    if (err == 0)
        err = sTakeKey(calls, from.smimeSigner, made.smimeSigner);
    if (err == 0 && from.decryptKeyDB != nullptr && (err = calls.incKeyDB(from.decryptKeyDB)) == 0)
        made.decryptKeyDB = from.decryptKeyDB;
    if (err == 0)
        err = sTakeKey(calls, from.spoofVerificationKey, made.spoofVerificationKey);
    return err;
}

QELError sCopyList(const QELProxyMailOptionCalls& calls, QELOptionList* list, QELOptionList*& slot)
{
    return list != nullptr ? calls.copyOptionList(list, &slot) : 0;
}

template <class Byte>
QELError sCopyBytes(const QELProxyMailOptionCalls& calls, const Byte* bytes, size_t length, Byte*& slot)
{
    if (bytes == nullptr)
        return 0;
    slot = static_cast<Byte*>(calls.copyBytes(bytes, length));
    return slot != nullptr ? 0 : kQELError_OutOfMemory;
}

// Steps 2 and 3: everything that is copied rather than referenced.
QELError sCopyValues(const QELProxyMailOptionCalls& calls, const Options& from, Options& made)
{
    made.decodeStatusVerbosity = from.decodeStatusVerbosity;
    made.footerAction = from.footerAction;
    made.dontCache = from.dontCache;
    made.skipSpoofDetection = from.skipSpoofDetection;
    made.addDecryptedHeader = from.addDecryptedHeader;
    made.performScan = from.performScan;
    made.setFromToSigner = from.setFromToSigner;
    made.annotationLevel = from.annotationLevel;
    QELError err = sCopyList(calls, from.encodeOptions, made.encodeOptions);
    if (err == 0)
        err = sCopyList(calls, from.decodeOptions, made.decodeOptions);
    if (err == 0 && (err = sCopyBytes(calls, from.footer, from.footerSize, made.footer)) == 0)
        made.footerSize = from.footer != nullptr ? from.footerSize : 0;
    if (err == 0 && (err = sCopyBytes(calls, from.htmlFooter, from.htmlFooterSize, made.htmlFooter)) == 0)
        made.htmlFooterSize = from.htmlFooter != nullptr ? from.htmlFooterSize : 0;
    if (err == 0 && from.senderAddress != nullptr)
        err = sCopyBytes(calls, from.senderAddress, std::strlen(from.senderAddress) + 1, made.senderAddress);
    return err;
}

} // namespace

void QELProxyMailInitProcessMessageOptions(QELProxyMailProcessMessageOptions* options)
{
    if (options != nullptr)
        sInit(options);
}

void QELProxyMailFreeProcessMessageOptions(QELProxyMailProcessMessageOptions* options)
{
    if (options != nullptr)
        qel::Guarded([&] { sFree(options); });
}

QELError QELProxyMailCopyProcessMessageOptions(QELProxyContext*, const Options* from, Options* to)
{
    if (from == nullptr || to == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELProxyMailCopyProcessMessageOptions");
    const QELProxyMailOptionCalls& calls = QELProxyMailOptionCallsInt();
    Options made;
    sInit(&made);
    made.action = from->action;
    made.encodeFormat = from->encodeFormat;
    QELError err = sTakeReferences(calls, *from, made);
    if (err == 0)
        err = sCopyValues(calls, *from, made);
    if (err != 0) {
        // `made` holds exactly what was taken: releasing it gives back no more.
        sFree(&made);
        return QELProxyLogResult(err, "QELProxyMailCopyProcessMessageOptions");
    }
    sFree(to);
    *to = made;
    return 0;
}
