// QELDecode for OpenPGP: recognises the input (armored text, possibly mixed
// with plain text, or binary packets), splits it into sections and runs
// each through its events.
#include <algorithm>
#include <cstdarg>

#include "sdk/armor/armor_scanner.h"
#include "sdk/base/cleanse.h"
#include "sdk/base/context.h"
#include "sdk/openpgp/decoder.h"
#include "sdk/options/encode_request.h"
#include "sdk/options/output_buffer.h"

namespace qel::sdk {
namespace {

// How much of compressed data is decompressed to see whether it holds a
// signature (its packets lead the data); never more than the decode cap.
constexpr u64 kSignaturePeekBytes = 8 * 1024;

size_t PeekLimit(const Decoder& d)
{
    return static_cast<size_t>(std::min(d.RemainingCap(), kSignaturePeekBytes));
}

std::string_view AsText(std::span<const u8> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string CharsetOf(const ArmorHeaders& headers)
{
    for (const auto& [name, value] : headers)
        if (name == "Charset")
            return value;
    return {};
}

// The cleartext header block ("Hash: …") of a clear-signed message: the
// lines after the BEGIN line up to the first empty one.
ArmorHeaders CleartextHeaders(std::string_view block)
{
    ArmorHeaders headers;
    size_t at = 0;
    NextLine(block, at);
    while (at < block.size() && headers.size() < kMaxArmorHeaders) {
        const std::string_view line = NextLine(block, at);
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.size() > kMaxArmorHeaderLine)
            break;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return headers;
}

void ReadClearSigned(Section& s)
{
    s.clearSigned = true;
    s.type = kQELSection_Signed;
    const std::string_view block = AsText(s.raw);
    s.headers = CleartextHeaders(block);
    size_t at = block.find("\n-----BEGIN PGP SIGNATURE-----");
    const size_t cr = block.find("\r-----BEGIN PGP SIGNATURE-----");
    at = std::min(at, cr);
    ArmorBlock signature;
    if (at == std::string_view::npos || ArmorDecode(block.substr(at + 1), signature) != kQELError_NoErr) {
        s.armorDamaged = true;
        return;
    }
    s.charset = CharsetOf(signature.headers);
    s.headers.insert(s.headers.end(), signature.headers.begin(), signature.headers.end());
}

// A section for an armor block of the text.
Section SectionOfBlock(const Decoder& d, std::span<const u8> input, const TextRun& run)
{
    Section s;
    s.offset = run.offset;
    s.raw = input.subspan(run.offset, run.length);
    if (run.kind == ArmorKind::SignedMessage) {
        ReadClearSigned(s);
        return s;
    }
    ArmorBlock block;
    const QELError error = ArmorDecode(AsText(s.raw), block);
    s.headers = std::move(block.headers);
    s.charset = CharsetOf(s.headers);
    switch (run.kind) {
    case ArmorKind::PublicKey: s.type = kQELSection_KeyBlock; return s;
    case ArmorKind::Signature: s.type = kQELSection_DetachedSignature; break;
    default: s.type = kQELSection_Encrypted; break;
    }
    if (error != kQELError_NoErr) {
        s.armorDamaged = true;
        return s;
    }
    s.binary = std::move(block.data);
    const PacketRun packets = WalkPackets(s.binary);
    s.truncated = packets.stop != PacketStatus::Ok || packets.packets.empty();
    if (run.kind == ArmorKind::Message && !packets.packets.empty())
        s.type = SectionTypeOfPackets(s.binary, packets.packets, PeekLimit(d));
    return s;
}

// Text input: plain runs and armor blocks, in order. Returns false when the
// job ended.
bool DecodeText(Decoder& d, bool binaryDecode)
{
    const std::vector<TextRun> runs = ScanArmor(AsText(d.r.input));
    const bool anyBlock =
        std::any_of(runs.begin(), runs.end(), [](const TextRun& r) { return r.kind != ArmorKind::None; });
    if (binaryDecode && !anyBlock) {
        d.firstError = kQELError_AttachmentUnchanged;
        return true;
    }
    for (const TextRun& run : runs) {
        const auto bytes = d.r.input.subspan(run.offset, run.length);
        bool skipped = run.kind == ArmorKind::None;
        if (!skipped) {
            Section s = SectionOfBlock(d, d.r.input, run);
            if (!RunSection(d, s, skipped))
                return false;
        }
        if (skipped && d.r.passThrough && !RunPlainSection(d, run.offset, bytes))
            return false;
    }
    if (d.recognised == 0 && !d.r.passThrough && !binaryDecode && d.firstError == kQELError_NoErr)
        d.firstError = kQELError_Unrecognized;
    return true;
}

// Binary packets: one message, possibly followed by bytes that are no packets.
bool DecodePackets(Decoder& d)
{
    const PacketRun run = WalkMessage(d.r.input);
    Section s;
    s.raw = d.r.input;
    s.truncated = run.stop == PacketStatus::Truncated || run.packets.empty();
    s.type = run.packets.empty() ? u32{kQELSection_Encrypted}
                                 : SectionTypeOfPackets(d.r.input, run.packets, PeekLimit(d));
    s.binary.assign(d.r.input.begin(), d.r.input.begin() + static_cast<std::ptrdiff_t>(run.end));
    bool skipped = false;
    if (!RunSection(d, s, skipped))
        return false;
    if (skipped && d.r.passThrough && !RunPlainSection(d, 0, d.r.input))
        return false;
    if (run.stop == PacketStatus::NotAPacket && d.firstError == kQELError_NoErr)
        d.firstError = kQELError_BadMagic;  // trailing bytes after the message
    return true;
}

QELError RunDecode(Decoder& d)
{
    QELEvent initial{};
    if (!Raise(d, kQELEvent_Initial, initial))
        return d.aborted;
    const bool binaryDecode = !d.r.text;
    bool going;
    if (d.r.format == kFormatSMIME)
        going = DecodeSMIMEInput(d);
    else if (d.r.input.empty())
        going = (d.firstError = binaryDecode ? kQELError_AttachmentUnchanged : kQELError_Unrecognized, true);
    else if (binaryDecode && StartsLikeOpenPGP(d.r.input))
        going = DecodePackets(d);
    else
        going = DecodeText(d, binaryDecode);
    if (!going)
        return d.aborted;
    QELEvent final{};
    if (!Raise(d, kQELEvent_Final, final))
        return d.aborted;
    // An S/MIME signer outside the database still leaves the section's output.
    const bool succeeded = d.firstError == kQELError_NoErr || d.firstError == kQELError_BadMagic ||
                           d.firstError == kQELError_SignerNotFound;
    if (succeeded && d.r.output != nullptr && d.recognised + d.sectionNumber > 0) {
        if (const QELError error = DeliverOutput(*d.r.output, d.job.context, d.topOutput))
            return error;
    }
    return d.firstError;
}

}  // namespace
}  // namespace qel::sdk

using namespace qel::sdk;

QELError QELDecode(QELContext* context, ...)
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
        DecodeRequest request;
        if (const QELError bad = ReadDecodeRequest(options, request))
            return bad;
        KeyDBRef db(request.db);
        if (!db) {
            QELKeyDB* empty = NewKeyDB(context);
            if (empty == nullptr)
                return kQELError_OutOfMemory;
            db = KeyDBRef(empty);
            ReleaseKeyDB(empty);
        }
        KeyDBLock lock(db.get()->mutex);
        Decoder decoder(QELJob{context, request.handler, request.userValue, false, 0, {}}, request, db.get());
        error = RunDecode(decoder);
    } catch (...) {
        error = kQELError_OutOfMemory;
    }
    const bool delivered = error == kQELError_NoErr || error == kQELError_BadMagic ||
                           error == kQELError_SignerNotFound;
    if (!delivered)
        ClearOutput(output);
    return error;
}
