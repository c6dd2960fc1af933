// The SNAC dispatch: which handler sees a SNAC of which family and subtype.
#include "core/text/byte_order.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"

namespace {

QELError sGeneric(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const u32 data = qelOSCARSnacDataOffset(command);
    switch (command->snac->subtype) {
    case 0x0004:
        // Only a request for the BOS service (first u16 of the data is 1).
        if (data + 2 <= qelOSCARPayloadEnd(command) &&
            QELEndianToUInt16(0, command->bytes->bytes + data) == 1)
            return sHandleServiceRequest(context, command);
        return kQELError_NoErr;
    case 0x0005: return sHandleRedirect(context, command);
    case 0x000F: return sParseSelfInfo(context, command);
    case 0x0012:
        if (oscar->kind == kOSCARKind_BOS && oscar->connectionRecord != nullptr)
            return sHandleMigration(context, command);
        return kQELError_NoErr;
    case 0x001E: return sParseStatusChange(context, command);
    default: return kQELError_NoErr;
    }
}

} // namespace

QELError sParseSNAC(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    if (command->snac == nullptr)
        return kQELError_NoErr;
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const u16 subtype = command->snac->subtype;
    switch (command->snac->family) {
    case 0x0001: return sGeneric(context, command);
    case 0x0002: return subtype == 0x0004 ? sParseLocateService(context, command) : kQELError_NoErr;
    case 0x0003: return sParseBuddyListService(context, command);
    case 0x0004:
        if (subtype == 1 || subtype == 2 || subtype == 5 || subtype == 6 || subtype == 7)
            return sParseICBMService(context, command);
        return kQELError_NoErr;
    case 0x0010:
        if (subtype == 4 || subtype == 5)
            return sParseServerStoredBuddyIconsService(context, command);
        return kQELError_NoErr;
    case 0x0017:
        oscar->kind = kOSCARKind_Login;
        return sParseAuthorizationService(context, command);
    case 0x5358:
        oscar->kind = kOSCARKind_Login;
        if (subtype == 0x0062 && command->direction == kQELProxyDirection_FromServer)
            return sHandleTritonAuthResponse(context, command);
        return kQELError_NoErr;
    default: return kQELError_NoErr;
    }
}
