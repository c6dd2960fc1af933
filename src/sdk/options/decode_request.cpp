#include "sdk/options/decode_request.h"

#include "sdk/options/encode_request.h"

namespace qel::sdk {

QELError ReadDecodeRequest(const std::vector<Option>& options, DecodeRequest& r)
{
    bool haveInput = false;
    u32 format = kFormatOpenPGP;
    for (const Option& o : options) {
        switch (o.kind) {
        case OptionKind::InputBuffer:
            r.input = {static_cast<const u8*>(o.data), o.length};
            haveInput = true;
            break;
        case OptionKind::AllocatedOutputBuffer: r.output = &o; break;
        case OptionKind::EventHandler:
            r.handler = o.handler;
            r.userValue = o.userValue;
            break;
        case OptionKind::KeyDBRef: r.db = o.db.get(); break;
        case OptionKind::PassThroughIfUnrecognized: r.passThrough = o.value != 0; break;
        case OptionKind::SendEventIfKeyFound: r.sendKeyEvents = o.value != 0; break;
        case OptionKind::DataIsASCII: r.text = o.value != 0; break;
        case OptionKind::OutputLineEndType: r.lineEnd = o.value; break;
        case OptionKind::InputFormat: format = o.value; break;
        case OptionKind::SMIMEMatchCriterion: r.smimeCriterion = o.value; break;
        case OptionKind::RequireEncryption: r.requireEncryption = o.value != 0; break;
        case OptionKind::PassphraseBuffer: r.passphrases.push_back(o.secret); break;
        case OptionKind::DetachedSig:
            if (o.children.empty())
                return kQELError_BadParameters;
            r.signedData = {static_cast<const u8*>(o.children.back().data), o.children.back().length};
            r.haveSignedData = true;
            break;
        default: return kQELError_BadParameters;
        }
    }
    if (!haveInput)
        return kQELError_BadParameters;
    r.format = format;
    if (format != kFormatOpenPGP && format != kFormatSMIME)
        return kQELError_BadParameters;
    return kQELError_NoErr;
}

}  // namespace qel::sdk
