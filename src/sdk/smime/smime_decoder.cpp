// An S/MIME input inside QELDecode: one section whose work is the CMS
// decode, with the job's events, output rules and cap.
#include <algorithm>

#include "sdk/base/cleanse.h"
#include "sdk/base/context.h"
#include "sdk/openpgp/decoder.h"
#include "sdk/smime/smime_decode.h"

namespace qel::sdk {
namespace {

class DecoderJob final : public SMIMEDecodeJob {
public:
    explicit DecoderJob(Decoder& d) : d_(d) {}

    QELError Raise(u32 type, QELEvent& event) override { return RaiseJobEvent(d_.job, type, event); }

    std::optional<std::span<const u8>> SignedData() override
    {
        const std::vector<Option>& added = d_.job.added;
        if (!added.empty() && !added.back().children.empty()) {
            const Option& input = added.back().children.back();
            return std::span<const u8>(static_cast<const u8*>(input.data), input.length);
        }
        if (d_.r.haveSignedData)
            return d_.r.signedData;
        return std::nullopt;
    }

    // The content is a MIME entity: its line ends follow the call's choice.
    QELError Output(std::span<const u8> content, bool& ended) override
    {
        std::vector<u8> converted;
        const QELError error = DeliverSectionOutput(d_, NormaliseText(d_, content, true, converted), OutputInfo{});
        Cleanse(converted.data(), converted.size());
        ended = d_.aborted != kQELError_NoErr;
        return ended ? d_.aborted : error;
    }

private:
    Decoder& d_;
};

}  // namespace

bool DecodeSMIMEInput(Decoder& d)
{
    if (!BeginSection(d, 0))
        return false;
    SMIMEDecodeSettings settings;
    settings.db = d.db;
    settings.criterion = d.r.smimeCriterion;
    settings.sendEventIfKeyFound = d.r.sendKeyEvents;
    settings.requireEncryption = d.r.requireEncryption;
    settings.maxOutput = d.job.context->maxDecodeOutput.load(std::memory_order_relaxed);
    DecoderJob job(d);
    const SMIMESectionResult result = DecodeSMIMESection(d.r.input, settings, job);
    if (result.endedByHandler) {
        d.aborted = result.error;
        return false;
    }
    if (!result.skipped)
        ++d.recognised;
    if (!EndSection(d, result.error))
        return false;
    if (result.unknownSigner && d.firstError == kQELError_NoErr)
        d.firstError = kQELError_SignerNotFound;
    return true;
}

}  // namespace qel::sdk
