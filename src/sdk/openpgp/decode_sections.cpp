// The event sequence of a section:
// BeginLex, Analyze, ArmorHeader*, [InsertKey], the section's work, [Error],
// EndLex.
#include <cstring>

#include "sdk/base/cleanse.h"
#include "sdk/base/context.h"
#include "sdk/openpgp/decoder.h"
#include "sdk/options/output_buffer.h"

namespace qel::sdk {

Decoder::~Decoder()
{
    Cleanse(topOutput.data(), topOutput.size());
}

u64 Decoder::RemainingCap() const noexcept
{
    const u64 cap = job.context->maxDecodeOutput.load(std::memory_order_relaxed);
    return produced >= cap ? 0 : cap - produced;
}

bool Raise(Decoder& d, u32 type, QELEvent& event)
{
    const QELError answer = RaiseJobEvent(d.job, type, event);
    if (answer != kQELError_NoErr)
        d.aborted = answer;
    return answer == kQELError_NoErr;
}

std::span<const u8> NormaliseText(const Decoder& d, std::span<const u8> bytes, bool isText,
                                  std::vector<u8>& converted)
{
    if (!isText || d.r.lineEnd == 0)
        return bytes;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string_view eol = LineEndFor(d.r.lineEnd, text);
    if (HasOnlyLineEnds(text, eol))
        return bytes;
    std::string copy = ConvertLineEnds(text, eol);
    converted.assign(copy.begin(), copy.end());
    Cleanse(copy.data(), copy.size());
    return converted;
}

QELError DeliverSectionOutput(Decoder& d, std::span<const u8> bytes, const OutputInfo& info)
{
    QELEvent event{};
    event.data.outputData.suggestedFileName = info.hasFileName ? info.fileName.c_str() : nullptr;
    event.data.outputData.forYourEyesOnly = info.forYourEyesOnly ? 1 : 0;
    event.data.outputData.typeCode = info.typeCode;
    if (!Raise(d, kQELEvent_Output, event))
        return d.aborted;
    const std::vector<Option> added = std::move(d.job.added);
    if (bytes.size() > d.RemainingCap())
        return kQELError_BufferTooSmall;
    if (!added.empty()) {
        Option output = added.back();
        const QELError error = DeliverOutput(output, d.job.context, bytes);
        if (error == kQELError_NoErr)
            d.produced += bytes.size();
        return error;
    }
    if (d.r.output == nullptr)
        return kQELError_NoErr;  // no output asked for: discarded
    if (d.topOutput.size() + bytes.size() > OutputLimit(*d.r.output, d.job.context))
        return kQELError_BufferTooSmall;
    if (d.topOutput.empty()) {
        d.topOutput.assign(bytes.begin(), bytes.end());
        d.produced += bytes.size();
        return kQELError_NoErr;
    }
    // Grow without leaving copies of earlier plaintext behind.
    std::vector<u8> grown;
    grown.reserve(std::max(d.topOutput.size() * 2, d.topOutput.size() + bytes.size()));
    grown.insert(grown.end(), d.topOutput.begin(), d.topOutput.end());
    grown.insert(grown.end(), bytes.begin(), bytes.end());
    Cleanse(d.topOutput.data(), d.topOutput.size());
    d.topOutput = std::move(grown);
    d.produced += bytes.size();
    return kQELError_NoErr;
}

bool BeginSection(Decoder& d, u64 offset)
{
    QELEvent event{};
    event.data.beginLexData.sectionNumber = d.sectionNumber;
    event.data.beginLexData.sectionOffset = offset;
    return Raise(d, kQELEvent_BeginLex, event);
}

bool EndSection(Decoder& d, QELError error)
{
    if (error != kQELError_NoErr) {
        if (d.firstError == kQELError_NoErr)
            d.firstError = error;
        QELEvent event{};
        event.data.errorData.error = error;
        event.data.errorData.sectionNumber = d.sectionNumber;
        if (!Raise(d, kQELEvent_Error, event))
            return false;
    }
    QELEvent event{};
    event.data.endLexData.sectionNumber = d.sectionNumber++;
    return Raise(d, kQELEvent_EndLex, event);
}

namespace {

QELError KeyBlock(Decoder& d, Section& s)
{
    if (d.r.sendKeyEvents) {
        QELEvent event{};
        event.data.insertKeyData.data = s.raw.data();
        event.data.insertKeyData.length = static_cast<u32>(s.raw.size());
        event.data.insertKeyData.format = 1;
        if (!Raise(d, kQELEvent_InsertKey, event))
            return d.aborted;
    }
    return DeliverSectionOutput(d, s.raw, OutputInfo{});
}

QELError SectionWork(Decoder& d, Section& s)
{
    if (s.armorDamaged || s.truncated)
        return kQELError_CorruptData;
    switch (s.type) {
    case kQELSection_KeyBlock: return KeyBlock(d, s);
    case kQELSection_DetachedSignature: return DecodeDetached(d, s);
    default: return DecodeMessage(d, s);
    }
}

}  // namespace

bool RunPlainSection(Decoder& d, u64 offset, std::span<const u8> bytes)
{
    if (!BeginSection(d, offset))
        return false;
    QELEvent event{};
    event.data.analyzeData.sectionType = kQELSection_Plain;
    if (!Raise(d, kQELEvent_Analyze, event))
        return false;
    std::vector<u8> converted;
    const QELError error = DeliverSectionOutput(d, NormaliseText(d, bytes, d.r.text, converted), OutputInfo{});
    Cleanse(converted.data(), converted.size());
    if (d.aborted != kQELError_NoErr)
        return false;
    return EndSection(d, error);
}

bool RunSection(Decoder& d, Section& s, bool& skipped)
{
    skipped = false;
    if (!BeginSection(d, s.offset))
        return false;
    QELEvent analyze{};
    analyze.data.analyzeData.sectionType = s.type;
    const QELError answer = RaiseJobEvent(d.job, kQELEvent_Analyze, analyze);
    if (answer == kQELError_SkipSection) {
        skipped = true;
        return EndSection(d, kQELError_NoErr);
    }
    if (answer != kQELError_NoErr) {
        d.aborted = answer;
        return false;
    }
    ++d.recognised;
    for (const auto& [name, value] : s.headers) {
        QELEvent event{};
        event.data.armorHeaderData.name = name.c_str();
        event.data.armorHeaderData.value = value.c_str();
        if (!Raise(d, kQELEvent_ArmorHeader, event))
            return false;
    }
    const QELError error = SectionWork(d, s);
    if (d.aborted != kQELError_NoErr)
        return false;
    return EndSection(d, error);
}

}  // namespace qel::sdk
