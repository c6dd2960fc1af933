// The text of a status response with its optional code, and a capability
// list. A code the grammar does not name is hidden: its bytes become X's in
// the server window before the line is relayed, so a server capability the
// proxy does not offer (a [CAPABILITY ... LITERAL+] code) never reaches the
// client readable.
#include <cctype>
#include <cstring>
#include <string_view>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_server_cache.h"

namespace {

QELError sReadServer(QELProxyIMAP4Context& imap, u32 pattern, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err = QELProxyMailMatchReadLinev(&imap.mail, kIMAP4Server,
                                                    QELProxyIMAP4Pattern(pattern), 0, spec, outs);
    va_end(outs);
    return err;
}

// Case-insensitive search of `needle` in the list.
bool sHolds(std::string_view list, std::string_view needle)
{
    if (needle.size() > list.size())
        return false;
    for (size_t at = 0; at + needle.size() <= list.size(); ++at) {
        size_t i = 0;
        while (i < needle.size() && std::toupper(static_cast<unsigned char>(list[at + i])) ==
                                        std::toupper(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == needle.size())
            return true;
    }
    return false;
}

QELError sBADCHARSET(QELProxyIMAP4Context& imap)
{
    for (;;) {
        const QELError err = sReadServer(imap, kQELProxyIMAP4Pattern_SpaceAString, "");
        if (err == kQELError_MatchNotFound)
            return kQELError_NoErr;
        if (err != kQELError_NoErr)
            return err;
    }
}

void sHideCode(QELProxyIMAP4Context& imap, const QELProxyMailMatch& code)
{
    const u8* bytes = QELProxyIMAP4MatchBytes(code);
    const u32 length = static_cast<u32>(code.end - code.start);
    _qelProxyLogDebug(&imap.mail.header, "hiding unknown response code %b", bytes, length);
    std::memset(const_cast<u8*>(bytes), 'X', length);
}

QELError sUIDVALIDITY(QELProxyIMAP4Context& imap, const QELProxyMailMatch& number)
{
    u32 value = 0;
    if (!QELProxyIMAP4ParseNumber(QELProxyIMAP4MatchBytes(number),
                                  static_cast<u64>(number.end - number.start), &value))
        return kQELError_MatchNotFound;
    imap.uidValiditySeen = 1;
    imap.uidValidity = value;
    if (imap.mailboxName != nullptr)
        QELProxyIMAP4CheckCachedValidity(imap, reinterpret_cast<const u8*>(imap.mailboxName),
                                         imap.mailboxNameLength, value);
    return kQELError_NoErr;
}

QELError sCode(QELProxyIMAP4Context& imap, const QELProxyMailMatch& code,
               const QELProxyMailMatch& number)
{
    switch (code.group) {
    case kIMAP4Code_READONLY:
        imap.readOnly = 1;
        return kQELError_NoErr;
    case kIMAP4Code_READWRITE:
        imap.readOnly = 0;
        return kQELError_NoErr;
    case kIMAP4Code_CAPABILITY: {
        // Only a bare "[CAPABILITY]" is this code (one with a list is the
        // longer catch-all), so no list follows: nothing to renew.
        const QELError err = QELProxyIMAP4HandleCAPABILITY(&imap);
        return err == kQELError_MatchNotFound ? kQELError_NoErr : err;
    }
    case kIMAP4Code_UIDVALIDITY:
        return sUIDVALIDITY(imap, number);
    case kIMAP4Code_BADCHARSET:
        return sBADCHARSET(imap);
    case kIMAP4Code_Other:
        sHideCode(imap, code);
        return kQELError_NoErr;
    default:
        return kQELError_NoErr;
    }
}

} // namespace

QELError QELProxyIMAP4HandleResponseText(QELProxyIMAP4Context* imap, QELProxyMailMatch* text)
{
    QELProxyMailMatch code{};
    QELProxyMailMatch number{};
    QELError err =
        sReadServer(*imap, kQELProxyIMAP4Pattern_Resp_Text_Code1, "%2i%6m", &code, &number);
    const bool opened = err == kQELError_NoErr;
    if (err != kQELError_NoErr && err != kQELError_MatchNotFound)
        return err;
    if (opened) {
        err = sCode(*imap, code, number);
        if (err == kQELError_NoErr)
            err = sReadServer(*imap, kQELProxyIMAP4Pattern_Resp_Text_Code2, "");
        if (err != kQELError_NoErr)
            return err;
    }
    QELProxyMailMatchReadLineCallback endOfLine;
    QELProxyMailMatchReadLineCallbackInit(&endOfLine, &imap->mail, kIMAP4Server,
                                          &gQELProxyMailEndOfLineRegEx, 0, "");
    QELProxyMailMatch found{};
    err = sReadServer(*imap, kQELProxyIMAP4Pattern_Text, "%m%0h", &found, &endOfLine);
    if (err == kQELError_NoErr && text != nullptr)
        *text = found;
    return err;
}

QELError QELProxyIMAP4HandleCAPABILITY(QELProxyIMAP4Context* imap)
{
    QELProxyMailMatch list{};
    const QELError err = sReadServer(*imap, kQELProxyIMAP4Pattern_CAPABILITY, "%m", &list);
    if (err != kQELError_NoErr)
        return err;
    const std::string_view bytes(reinterpret_cast<const char*>(QELProxyIMAP4MatchBytes(list)),
                                 static_cast<size_t>(list.end - list.start));
    imap->serverHasSTARTTLS = sHolds(bytes, " STARTTLS") ? 1 : 0;
    imap->serverHasAuthPLAIN = sHolds(bytes, " AUTH=PLAIN") ? 1 : 0;
    imap->serverHasAuthLOGIN = sHolds(bytes, " AUTH=LOGIN") ? 1 : 0;
    imap->serverHasAuthCRAMMD5 = sHolds(bytes, " AUTH=CRAM-MD5") ? 1 : 0;
    imap->serverHasAuthNTLM = sHolds(bytes, " AUTH=NTLM") ? 1 : 0;
    imap->serverHasAuthMSN = sHolds(bytes, " AUTH=MSN") ? 1 : 0;
    return kQELError_NoErr;
}
