#include "sdk/options/encode_request.h"

#include <algorithm>

namespace qel::sdk {
namespace {

void AddRecipient(EncodeRequest& request, QELKeyDBObj* key)
{
    QELKeyDBObj* primary = key->primary;
    if (std::find(request.recipients.begin(), request.recipients.end(), primary) ==
        request.recipients.end())
        request.recipients.push_back(primary);
}

QELError ReadOption(const Option& option, EncodeRequest& r)
{
    switch (option.kind) {
    case OptionKind::InputBuffer:
        r.input = {static_cast<const u8*>(option.data), option.length};
        break;
    case OptionKind::AllocatedOutputBuffer: r.output = &option; break;
    case OptionKind::EventHandler:
        r.handler = option.handler;
        r.userValue = option.userValue;
        break;
    case OptionKind::OutputFormat: r.format = option.value; break;
    case OptionKind::DataIsASCII: break;  // librnp writes binary literal data; callers give CRLF text
    case OptionKind::OutputLineEndType: r.lineEnd = option.value; break;
    case OptionKind::DetachedSig:
        if (!option.children.empty())
            return kQELError_BadParameters;  // signed data is a decode option
        r.detached = true;
        break;
    case OptionKind::SignWithKey:
        r.signer = option.object;
        r.signerPassphrases.clear();
        for (const Option& child : option.children)
            r.signerPassphrases.push_back(child.secret);
        break;
    case OptionKind::EncryptToKeySet: {
        KeyDBLock lock(option.set.get()->db.get()->mutex);
        if (option.set.get()->keys.empty())
            return kQELError_BadParameters;  // never encrypt to nobody
        for (QELKeyDBObj* key : option.set.get()->keys)
            AddRecipient(r, key);
        break;
    }
    case OptionKind::EncryptToKeyDBObj: AddRecipient(r, option.object); break;
    case OptionKind::ClearSign: r.clearSign = option.value != 0; break;
    case OptionKind::ArmorOutput: r.armor = option.value != 0; break;
    case OptionKind::CharsetString: r.charset = option.text; break;
    case OptionKind::Compression: r.compress = option.value == 1; break;
    case OptionKind::FileNameString: r.fileName = option.text; break;
    case OptionKind::CipherAlgorithm: r.cipher = option.value; break;
    case OptionKind::ConventionalEncrypt: r.conventional = option.children.front().secret; break;
    case OptionKind::PassphraseBuffer: break;  // collected below, after the sub-list's
    default: return kQELError_BadParameters;
    }
    if (option.db)
        r.databases.push_back(option.db.get());
    return kQELError_NoErr;
}

}  // namespace

QELError ReadEncodeRequest(const std::vector<Option>& options, EncodeRequest& r)
{
    for (const Option& option : options)
        if (const QELError error = ReadOption(option, r))
            return error;
    for (const Option& option : options)
        if (option.kind == OptionKind::PassphraseBuffer)
            r.signerPassphrases.push_back(option.secret);
    if (r.output == nullptr || (r.input.data() == nullptr && LastOf(options, OptionKind::InputBuffer) == nullptr))
        return kQELError_BadParameters;
    if (r.format != kFormatOpenPGP)
        return kQELError_BadParameters;
    if (r.cipher < kQELCipherAlgorithm_AES128 || r.cipher > kQELCipherAlgorithm_AES256)
        return kQELError_UnsupportedAlgorithm;
    const bool encrypts = !r.recipients.empty() || r.conventional;
    if (!encrypts && r.signer == nullptr)
        return kQELError_BadParameters;
    if ((r.detached || r.clearSign) && (encrypts || r.signer == nullptr))
        return kQELError_BadParameters;
    if (r.detached && r.clearSign)
        return kQELError_BadParameters;
    return kQELError_NoErr;
}

}  // namespace qel::sdk
