// Commands and byte streams: making and freeing them.
#include <cstring>

#include "core/service/proxy_context.h"
#include "im/oscar/oscar_wire.h"

namespace {

QELMemoryMgr* sManager(QELProxyContext* context)
{
    return QELPeekContextMemoryMgr(context->sdkContext);
}

} // namespace

QELByteStream* sNewByteStream(QELProxyContext* context, const u8* bytes, u32 length, u32 position)
{
    if (context == nullptr || position > length)
        return nullptr;
    auto* stream = static_cast<QELByteStream*>(QELNewData(sManager(context), sizeof(QELByteStream)));
    if (stream == nullptr)
        return nullptr;
    // One byte at least, so an empty stream still owns a block.
    stream->bytes = static_cast<u8*>(QELNewData(sManager(context), length == 0 ? 1 : length));
    if (stream->bytes == nullptr) {
        QELFreeData(stream);
        return nullptr;
    }
    if (bytes != nullptr && length != 0)
        std::memcpy(stream->bytes, bytes, length);
    stream->length = length;
    stream->position = position;
    return stream;
}

QELProxyOSCARCmd* sNewOscarCmd(QELProxyContext* context)
{
    if (context == nullptr)
        return nullptr;
    return static_cast<QELProxyOSCARCmd*>(QELNewData(sManager(context), sizeof(QELProxyOSCARCmd)));
}

void sFreeTlvChain(QELProxyOSCARTlv** chain)
{
    if (chain == nullptr)
        return;
    QELProxyOSCARTlv* tlv = *chain;
    while (tlv != nullptr) {
        QELProxyOSCARTlv* next = tlv->next;
        QELFreeData(tlv);
        tlv = next;
    }
    *chain = nullptr;
}

void sFreeOscarCmd(QELProxyOSCARCmd** command)
{
    if (command == nullptr || *command == nullptr)
        return;
    QELProxyOSCARCmd* cmd = *command;
    if (cmd->bytes != nullptr) {
        QELFreeData(cmd->bytes->bytes); // wiped: a command may hold a credential
        QELFreeData(cmd->bytes);
    }
    QELFreeData(cmd->flap);
    QELFreeData(cmd->snac);
    sFreeTlvChain(&cmd->tlvs);
    QELFreeData(cmd);
    *command = nullptr;
}
