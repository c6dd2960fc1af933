// The user's profile and capabilities: the banner that shows protection in
// the profile, the user information the proxy sends for the client, and the
// client's own user information rewritten on its way to the server.
#include <cstring>
#include <string>

#include "core/service/proxy_context.h"
#include "im/buddy/im_log.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_compose.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_presence.h"

#ifndef QEL_PRODUCT_WEB_ADDRESS
#define QEL_PRODUCT_WEB_ADDRESS "https://www.qelproxy.org"
#endif

namespace {

constexpr u32 kMaxProfile = 1023;
constexpr char kDefaultProfileType[] = "text/aolrtf; charset=\"us-ascii\"";

const std::string& sBanner()
{
    static const std::string banner =
        std::string("<BR><HR><BR><B><FONT COLOR=\"#163064\" FACE=\"Arial Black\" LANG=\"0\">QEL</FONT></B>"
                    "<FONT COLOR=\"#163064\" FACE=\"Arial\" LANG=\"0\"> Korvane </FONT>"
                    "<FONT COLOR=\"#000000\" FACE=\"Arial\" LANG=\"0\">Enabled ") +
        "<A HREF=\"" QEL_PRODUCT_WEB_ADDRESS "\">" QEL_PRODUCT_WEB_ADDRESS "</A></FONT>";
    return banner;
}

std::string sUTF16BE(std::string_view ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

// The first match at an even offset: an odd one would split a UTF-16 unit.
const u8* sFindUTF16(const u8* text, u32 length, const std::string& needle)
{
    for (u32 at = 0; at + needle.size() <= length; at += 2) {
        if (std::memcmp(text + at, needle.data(), needle.size()) == 0)
            return text + at;
    }
    return nullptr;
}

bool sProtectionOn(const QELProxyOSCARContext* oscar)
{
    return oscar->keysUsable != 0 && (oscar->optionFlags & kOSCAROption_Protection) != 0;
}

// A copy into a block of the connection's context, with a NUL behind it.
u8* sCopy(QELProxyContext* context, const u8* bytes, u32 length)
{
    auto* copy = static_cast<u8*>(QELNewData(QELPeekContextMemoryMgr(context->sdkContext), length + 1));
    if (copy != nullptr && length != 0)
        std::memcpy(copy, bytes, length);
    return copy;
}

// The client's capability list: the own identifier (and row 24's with
// option 0x040) appended when the mask lacks it.
QELError sRewriteCapabilities(QELProxyContext* context, QELProxyOSCARCmd* command,
                              QELProxyOSCARTlv* tlv, bool& changed)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    sGetCapabilities(tlv, &oscar->clientCapabilities);
    const u32 mask = oscar->clientCapabilities;
    if (mask & qelOSCARCapFlag(kOSCARCapRow_Own))
        return kQELError_NoErr;
    if (mask & qelOSCARCapFlag(kOSCARCapRow_OtherEncryption))
        qelProxyIMLog(context, 2, 46);
    if (mask & qelOSCARCapFlag(kOSCARCapRow_SecureIM))
        qelProxyIMLog(context, 2, 47);
    std::string list(reinterpret_cast<const char*>(tlv->value), tlv->length);
    list.append(reinterpret_cast<const char*>(sOSCARCaps[kOSCARCapRow_Own].identifier), 16);
    if (!(mask & qelOSCARCapFlag(kOSCARCapRow_SecureIM)) &&
        (oscar->optionFlags & kOSCAROption_AnnounceLegacy))
        list.append(reinterpret_cast<const char*>(sOSCARCaps[kOSCARCapRow_SecureIM].identifier), 16);
    if (const QELError err = sChangeTlvData(context, command, tlv,
                                            reinterpret_cast<const u8*>(list.data()),
                                            static_cast<u32>(list.size())))
        return err;
    changed = true;
    return kQELError_NoErr;
}

// Keeps the profile (TLV 2) and its type (TLV 1), each when present, and
// puts the banner into the profile the server gets.
QELError sRewriteProfile(QELProxyContext* context, QELProxyOSCARCmd* command, bool& changed)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (const QELProxyOSCARTlv* type = qelOSCARFindTlv(command->tlvs, 1)) {
        u8* copy = sCopy(context, type->value, type->length);
        if (copy == nullptr)
            return kQELError_OutOfMemory;
        QELFreeData(oscar->savedProfileType);
        oscar->savedProfileType = reinterpret_cast<char*>(copy);
    }
    QELProxyOSCARTlv* profile = qelOSCARFindTlv(command->tlvs, 2);
    if (profile == nullptr)
        return kQELError_NoErr;
    u8* saved = sCopy(context, profile->value, profile->length);
    if (saved == nullptr)
        return kQELError_OutOfMemory;
    QELFreeData(oscar->savedProfile);
    oscar->savedProfile = saved;
    oscar->savedProfileLength = profile->length;
    u32 length = 0;
    u8* bannered = sCreateUserInfo(context, saved, oscar->savedProfileLength, &length);
    if (bannered == nullptr)
        return kQELError_OutOfMemory;
    const QELError err = sChangeTlvData(context, command, profile, bannered, length);
    QELFreeData(bannered);
    if (err == kQELError_NoErr)
        changed = true;
    return err;
}

QELError sReparse(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    if (const QELError err = qelOSCARReparseHeaders(context, command))
        return err;
    const u16 payload = command->flap->payloadLength;
    return qelOSCARLoadTlvs(context, command, qelOSCARSnacDataOffset(command),
                            payload >= 10 ? payload - 10u : 0u);
}

} // namespace

std::string_view qelOSCARProfileBanner()
{
    return sBanner();
}

u8* sCreateUserInfo(QELProxyContext* context, const u8* profile, u32 length, u32* newLength)
{
    if (context == nullptr || newLength == nullptr || (profile == nullptr && length != 0))
        return nullptr;
    const QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const char* type = oscar->savedProfileType;
    const bool unicode = type != nullptr && std::strstr(type, "unicode-2-0") != nullptr;
    std::string banner = unicode ? sUTF16BE(sBanner()) : sBanner();
    const u8* at = nullptr;
    if (unicode) {
        at = sFindUTF16(profile, length, sUTF16BE("</body></html>"));
        if (at == nullptr)
            at = sFindUTF16(profile, length, sUTF16BE("</BODY></HTML>"));
    } else {
        const char* text = reinterpret_cast<const char*>(profile);
        for (const char* tag : {"</BODY></HTML>", "</HTML>", "</BODY>"}) {
            if (at == nullptr)
                at = reinterpret_cast<const u8*>(sStriNStr(text, tag, length));
        }
    }
    if (length + banner.size() > kMaxProfile) {
        *newLength = length;
        return sCopy(context, profile, length);
    }
    const u32 before = at != nullptr ? static_cast<u32>(at - profile) : length;
    std::string out(reinterpret_cast<const char*>(profile), before);
    out += banner;
    out.append(reinterpret_cast<const char*>(profile) + before, length - before);
    *newLength = static_cast<u32>(out.size());
    return sCopy(context, reinterpret_cast<const u8*>(out.data()), *newLength);
}

QELError sSetUserInfo(QELProxyContext* context, bool protectionOn)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const char* type = oscar->savedProfileType != nullptr ? oscar->savedProfileType : kDefaultProfileType;
    const size_t typeLength = std::strlen(type);
    std::string profile;
    if (oscar->savedProfile != nullptr) {
        if (protectionOn && (oscar->optionFlags & kOSCAROption_ProfileBanner)) {
            u32 length = 0;
            u8* bannered = sCreateUserInfo(context, oscar->savedProfile, oscar->savedProfileLength, &length);
            if (bannered == nullptr)
                return kQELError_OutOfMemory;
            profile.assign(reinterpret_cast<const char*>(bannered), length);
            QELFreeData(bannered);
        } else {
            profile.assign(reinterpret_cast<const char*>(oscar->savedProfile), oscar->savedProfileLength);
        }
    }
    u32 mask = oscar->clientCapabilities;
    if (protectionOn) {
        mask |= qelOSCARCapFlag(kOSCARCapRow_Own);
        if (oscar->optionFlags & kOSCAROption_AnnounceLegacy)
            mask |= qelOSCARCapFlag(kOSCARCapRow_SecureIM);
    }
    std::string caps;
    for (const QELProxyOSCARCapability* row = sOSCARCaps; row->flag >= 0; ++row) {
        if (mask & static_cast<u32>(row->flag))
            caps.append(reinterpret_cast<const char*>(row->identifier), 16);
    }
    // No 16-bit length may wrap.
    const size_t payload = kOSCARSnacHeaderSize + 4 + typeLength +
                           (oscar->savedProfile != nullptr ? 4 + profile.size() : 0) + 4 + caps.size();
    if (typeLength > 0xFFFF || profile.size() > 0xFFFF || caps.size() > 0xFFFF || payload > 0xFFFF)
        return kQELError_BadParameters;
    u32 requestID = 0;
    if (const QELError err = qelOSCARRandomRequestID(context, &requestID))
        return err;
    OSCARFrameBuilder frame(2);
    frame.Snac(0x0002, 0x0004, 0, requestID);
    frame.TlvHeader(1, static_cast<u16>(typeLength)).Bytes(type, typeLength);
    if (oscar->savedProfile != nullptr)
        frame.TlvHeader(2, static_cast<u16>(profile.size())).Text(profile);
    frame.TlvHeader(5, static_cast<u16>(caps.size())).Text(caps);
    frame.Finish();
    return qelOSCARSendComposed(context, frame.bytes(), kQELProxyDirection_ToServer);
}

QELError sParseLocateService(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (command->direction != kQELProxyDirection_FromClient)
        return kQELError_NoErr;
    const bool on = sProtectionOn(oscar);
    if (on) {
        if (command->flap == nullptr || command->flap->channel != 2 || command->snac == nullptr ||
            command->snac->family != 0x0002 || command->snac->subtype != 0x0004)
            return kQELError_BadParameters;
        if (const QELError err = sReparse(context, command))
            return err;
        bool changed = false;
        if (QELProxyOSCARTlv* caps = qelOSCARFindTlv(command->tlvs, 5)) {
            if (const QELError err = sRewriteCapabilities(context, command, caps, changed))
                return err;
            if (changed) {
                if (const QELError err = sReparse(context, command))
                    return err;
            }
        }
        if (oscar->optionFlags & kOSCAROption_ProfileBanner) {
            changed = false;
            if (const QELError err = sRewriteProfile(context, command, changed))
                return err;
            if (changed) {
                if (const QELError err = sReparse(context, command))
                    return err;
            }
        }
    }
    if (oscar->optionFlags & kOSCAROption_StatusText)
        return sSetStatus(context, on);
    return kQELError_NoErr;
}
