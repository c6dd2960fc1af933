// Fuzz target for the OSCAR wire records: the input's first four bytes pick a
// TLV budget, a count limit and a TLV to replace; the rest is parsed as a
// FLAP with its SNAC and TLV chain, then every TLV's value as an inner chain,
// one TLV is replaced, and the secret finder runs over every prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "im/oscar/oscar_secrets.h"
#include "im/oscar/oscar_wire.h"
#include "core/text/byte_order.h"

namespace {

void sCheck(bool ok)
{
    if (!ok)
        std::abort();
}

QELError sHost(QELProxyEvent*, void*)
{
    return 0;
}

const u16 kShown[] = {1, 3};
const QELProxyOSCARSecretFrame kLogin{1, 2, 0x0017, 0x0002, 0, nullptr, kOSCARSecret_AllBut, kShown, 2};
const QELProxyOSCARSecretFrame kSignOn{1, 1, 0, 0, 4, nullptr, kOSCARSecret_AllValues, nullptr, 0};

bool sAfterName(const u8* data, u32 available, u32* offset)
{
    if (available < 3)
        return false;
    *offset = 3u + data[2] + 1u;
    return true;
}
const u16 kCookie[] = {6};
const QELProxyOSCARSecretFrame kOther{3, 2, 0x5358, 0x0062, 0, sAfterName, kOSCARSecret_Only, kCookie, 1};

struct Setup {
    Setup()
    {
        sCheck(QELProxyLibInit() == 0);
        sCheck(QELNewContext(kQELAPIVersion, &sdk) == 0);
        sCheck(QELProxyNewContext(sdk, kQELProxyService_OSCAR, sHost, nullptr, &context) == 0);
        qelOSCARRegisterSecretFrame(&kLogin);
        qelOSCARRegisterSecretFrame(&kSignOn);
        qelOSCARRegisterSecretFrame(&kOther);
    }
    QELContext* sdk = nullptr;
    QELProxyContextRef context = nullptr;
};

QELProxyOSCARTlv* sNewTlv(QELProxyContext* context)
{
    return static_cast<QELProxyOSCARTlv*>(QELNewData(QELProxyPeekMemoryMgr(context), sizeof(QELProxyOSCARTlv)));
}

// Parses a FLAP command; its TLVs, each inner chain; all bounded.
void sParse(QELProxyContext* context, QELProxyOSCARCmd* command, u32 budget, u32 limit)
{
    if (sLoadFlap(context, command) != 0)
        return;
    if (command->flap->channel == 2 && sLoadSnac(context, command) != 0)
        return;
    const u32 end = qelOSCARPayloadEnd(command);
    sCheck(end <= command->bytes->length);
    command->tlvs = sNewTlv(context);
    if (command->tlvs == nullptr ||
        sLoadTlvChain(context, command, command->tlvs, budget, limit, end) != 0)
        return;
    for (QELProxyOSCARTlv* tlv = command->tlvs; tlv != nullptr; tlv = tlv->next) {
        sCheck(tlv->value >= command->bytes->bytes &&
               tlv->value + tlv->length <= command->bytes->bytes + end);
        if (tlv->length < 4)
            continue;
        command->bytes->position = static_cast<u32>(tlv->value - command->bytes->bytes);
        QELProxyOSCARTlv inner{};
        const u32 innerEnd = command->bytes->position + tlv->length;
        if (sLoadTlvChain(context, command, &inner, budget, limit, innerEnd) == 0) {
            for (QELProxyOSCARTlv* t = &inner; t != nullptr; t = t->next)
                sCheck(t->value + t->length <= command->bytes->bytes + innerEnd);
        }
        sFreeTlvChain(&inner.next);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 4 || size > 0x20000)
        return 0;
    QELProxyContext* context = setup.context;
    const u32 budget = QELEndianToUInt16(0, data);
    const u32 limit = data[2] == 0 ? 0xFFFF : data[2];
    const u8 pick = data[3];
    const u8* frame = data + 4;
    const u32 length = static_cast<u32>(size - 4);

    QELProxyOSCARCmd* command = sNewOscarCmd(context);
    sCheck(command != nullptr);
    command->streamKind = kOSCARStream_FLAP;
    command->direction = 1;
    command->bytes = sNewByteStream(context, frame, length, 0);
    sCheck(command->bytes != nullptr);
    sParse(context, command, budget, limit);

    // Replace one TLV by a value of a length taken from the input.
    QELProxyOSCARTlv* tlv = command->tlvs;
    for (u8 i = 0; tlv != nullptr && tlv->next != nullptr && i < (pick & 7); ++i)
        tlv = tlv->next;
    if (tlv != nullptr && tlv->value != nullptr && command->flap != nullptr) {
        const std::string value(static_cast<size_t>(pick) * 3, 'v');
        const u32 before = command->bytes->length;
        const u16 oldLength = tlv->length;
        const QELError err = sChangeTlvData(context, command, tlv, reinterpret_cast<const u8*>(value.data()),
                                            static_cast<u32>(value.size()));
        if (err == 0) {
            sCheck(command->bytes->length + oldLength == before + value.size());
            sCheck(command->tlvs == nullptr && command->bytes->position == 0);
            sParse(context, command, budget, limit);
        } else {
            sCheck(command->bytes->length == before);
        }
    }
    sFreeOscarCmd(&command);

    // The secret finder over every prefix, from either side.
    std::vector<QELProxyLogSecretSpan> spans;
    const u32 step = length > 2048 ? length / 512 : 1;
    for (u32 arrived = 0; arrived <= length; arrived += step) {
        for (u8 side : {1, 3}) {
            spans.clear();
            qelOSCARFindSecretSpans(frame, arrived, side, spans);
            for (const QELProxyLogSecretSpan& span : spans)
                sCheck(span.length > 0 && span.offset + span.length <= arrived);
        }
    }
    return 0;
}
