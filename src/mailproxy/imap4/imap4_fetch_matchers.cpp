// The server's BODY, BODYSTRUCTURE and ENVELOPE values, stepped over with
// the grammar's small patterns. Every recursion counts against one depth
// budget, since a server's text nested deep enough would otherwise overflow
// the stack.
#include "mailproxy/imap4/imap4_fetch_matchers.h"

#include <cstdarg>
#include <cstdlib>
#include <strings.h>

#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_reader.h"

namespace {

// BODYFetchResponse, "%2i".
constexpr u32 kBody_MessageRFC822 = 2;
constexpr u32 kBody_Text = 3;
constexpr u32 kBody_Multipart = 4;

bool sTookPart(const QELProxyMailMatch& match)
{
    return match.start >= 0 && match.end >= match.start && match.source != nullptr;
}

QELError sRead(QELProxyIMAP4Context& imap, u8 side, u32 pattern, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err =
        QELProxyMailMatchReadLinev(&imap.mail, side, QELProxyIMAP4Pattern(pattern), 0, spec, outs);
    va_end(outs);
    return err;
}

QELError sServer(QELProxyIMAP4Context& imap, u32 pattern)
{
    return sRead(imap, kIMAP4Server, pattern, "");
}

// A string, its value kept in `value` (unquoted later by the caller).
QELError sString(QELProxyIMAP4Context& imap, u32 pattern, QELProxyMailMatch* value = nullptr,
                 u8* quoted = nullptr)
{
    return QELProxyIMAP4ReadQuotedLiteral(&imap, kIMAP4Server, pattern, value, quoted);
}

QELError sNString(QELProxyIMAP4Context& imap, bool blank)
{
    return QELProxyIMAP4ReadAtomQuotedLiteral(
        &imap, kIMAP4Server,
        blank ? kQELProxyIMAP4Pattern_SpaceNString : kQELProxyIMAP4Pattern_NString, nullptr,
        nullptr);
}

QELError sNumber(QELProxyIMAP4Context& imap)
{
    QELProxyMailMatch digits{};
    const QELError err =
        sRead(imap, kIMAP4Server, kQELProxyIMAP4Pattern_SpaceNumber, "%1m", &digits);
    if (err != kQELError_NoErr)
        return err;
    u32 value = 0;
    return QELProxyIMAP4ParseNumber(QELProxyIMAP4MatchBytes(digits),
                                    static_cast<u64>(digits.end - digits.start), &value)
               ? kQELError_NoErr
               : kQELError_MatchNotFound;
}

// ListNext: true at ")".
QELError sListNext(QELProxyIMAP4Context& imap, bool* closed)
{
    QELProxyMailMatch close{};
    const QELError err = sRead(imap, kIMAP4Server, kQELProxyIMAP4Pattern_ListNext, "%3m", &close);
    *closed = err == kQELError_NoErr && sTookPart(close);
    return err;
}

// The value of a string match, unquoted when quoted; malloc'ed.
bool sEncodedValue(const QELProxyMailMatch& value, u8 quoted)
{
    const u8* bytes = QELProxyIMAP4MatchBytes(value);
    const u32 length = static_cast<u32>(value.end - value.start);
    if (!quoted)
        return QELProxyIMAP4IsEncodedAttachmentName(bytes, length);
    u8* decoded = nullptr;
    u32 decodedLength = 0;
    if (QELProxyIMAP4DecodeQuoted(bytes, length, &decoded, &decodedLength) != kQELError_NoErr)
        return false;
    const bool found = QELProxyIMAP4IsEncodedAttachmentName(decoded, decodedLength);
    std::free(decoded);
    return found;
}

bool sSameName(const QELProxyMailMatch& attribute, u8 quoted, const u8* name, u32 nameLength)
{
    const u8* bytes = QELProxyIMAP4MatchBytes(attribute);
    u32 length = static_cast<u32>(attribute.end - attribute.start);
    if (quoted && length >= 2) {
        ++bytes; // parameter names carry no escapes in practice; compared inside the quotes
        length -= 2;
    }
    return length == nameLength &&
           strncasecmp(reinterpret_cast<const char*>(bytes),
                       reinterpret_cast<const char*>(name), length) == 0;
}

QELError sFldParam(QELProxyIMAP4Context& imap, const u8* name, u32 nameLength, u8* encoded)
{
    QELProxyMailMatch open{};
    QELError err =
        sRead(imap, kIMAP4Server, kQELProxyIMAP4Pattern_SpaceOpenParenOrNIL, "%2m", &open);
    if (err != kQELError_NoErr || !sTookPart(open))
        return err;
    for (bool closed = false; !closed;) {
        QELProxyMailMatch attribute{};
        u8 attributeQuoted = 0;
        err = sString(imap, kQELProxyIMAP4Pattern_String, &attribute, &attributeQuoted);
        if (err != kQELError_NoErr)
            return err;
        const bool check = encoded != nullptr && *encoded == 0 &&
                           sSameName(attribute, attributeQuoted, name, nameLength);
        QELProxyMailMatch value{};
        u8 valueQuoted = 0;
        err = sString(imap, kQELProxyIMAP4Pattern_SpaceString, &value, &valueQuoted);
        if (err != kQELError_NoErr)
            return err;
        if (check && sEncodedValue(value, valueQuoted))
            *encoded = 1;
        err = sListNext(imap, &closed);
        if (err != kQELError_NoErr)
            return err;
    }
    return kQELError_NoErr;
}

constexpr u8 kName[] = {'n', 'a', 'm', 'e'};
constexpr u8 kFilename[] = {'f', 'i', 'l', 'e', 'n', 'a', 'm', 'e'};

QELError sExtension(QELProxyIMAP4Context& imap, u32 depth);

// After ")" of the last field read: MD5 or parameters, disposition, then
// the extensions up to ")".
QELError sStructureTail(QELProxyIMAP4Context& imap, bool multipart, u8* encoded, u32 depth)
{
    QELError err = multipart ? sFldParam(imap, kName, sizeof kName, encoded) : sNString(imap, true);
    if (err == kQELError_MatchNotFound)
        return sServer(imap, kQELProxyIMAP4Pattern_CloseParen);
    if (err != kQELError_NoErr)
        return err;
    QELProxyMailMatch open{};
    err = sRead(imap, kIMAP4Server, kQELProxyIMAP4Pattern_SpaceOpenParenOrNIL, "%2m", &open);
    if (err == kQELError_MatchNotFound)
        return sServer(imap, kQELProxyIMAP4Pattern_CloseParen);
    if (err != kQELError_NoErr)
        return err;
    if (sTookPart(open)) {
        err = sString(imap, kQELProxyIMAP4Pattern_String);
        if (err == kQELError_NoErr)
            err = sFldParam(imap, kFilename, sizeof kFilename, encoded);
        if (err == kQELError_NoErr)
            err = sServer(imap, kQELProxyIMAP4Pattern_CloseParen);
        if (err != kQELError_NoErr)
            return err;
    }
    for (;;) {
        bool closed = false;
        err = sListNext(imap, &closed);
        if (err != kQELError_NoErr || closed)
            return err;
        err = sExtension(imap, depth + 1);
        if (err != kQELError_NoErr)
            return err;
    }
}

QELError sBody(QELProxyIMAP4Context& imap, bool structure, u8* encoded, u32 depth, bool opened);

QELError sMultipart(QELProxyIMAP4Context& imap, bool structure, u8* encoded, u32 depth)
{
    QELError err = sBody(imap, structure, encoded, depth + 1, true);
    while (err == kQELError_NoErr) {
        err = sServer(imap, kQELProxyIMAP4Pattern_OpenParen);
        if (err == kQELError_MatchNotFound)
            break;
        if (err == kQELError_NoErr)
            err = sBody(imap, structure, encoded, depth + 1, true);
    }
    if (err != kQELError_MatchNotFound && err != kQELError_NoErr)
        return err;
    err = sString(imap, kQELProxyIMAP4Pattern_SpaceString);
    if (err != kQELError_NoErr)
        return err;
    return structure ? sStructureTail(imap, true, encoded, depth)
                     : sServer(imap, kQELProxyIMAP4Pattern_CloseParen);
}

QELError sSinglePart(QELProxyIMAP4Context& imap, u32 kind, bool structure, u8* encoded, u32 depth)
{
    QELError err = kQELError_NoErr;
    if (kind != kBody_MessageRFC822 && kind != kBody_Text)
        err = sString(imap, kQELProxyIMAP4Pattern_String); // the type
    if (err == kQELError_NoErr && kind != kBody_MessageRFC822)
        err = sString(imap, kQELProxyIMAP4Pattern_SpaceString); // the subtype
    if (err == kQELError_NoErr)
        err = sFldParam(imap, kName, sizeof kName, encoded);
    if (err == kQELError_NoErr)
        err = sNString(imap, true); // id
    if (err == kQELError_NoErr)
        err = sNString(imap, true); // description
    if (err == kQELError_NoErr)
        err = sString(imap, kQELProxyIMAP4Pattern_SpaceString); // encoding
    if (err == kQELError_NoErr)
        err = sNumber(imap);
    if (err == kQELError_NoErr && kind == kBody_MessageRFC822) {
        err = QELProxyIMAP4MatchEnvelopeMsgAtt(&imap);
        if (err == kQELError_NoErr)
            err = sServer(imap, kQELProxyIMAP4Pattern_Space);
        if (err == kQELError_NoErr)
            err = sBody(imap, structure, encoded, depth + 1, false);
    }
    if (err == kQELError_NoErr && (kind == kBody_MessageRFC822 || kind == kBody_Text))
        err = sNumber(imap); // lines
    if (err != kQELError_NoErr)
        return err;
    return structure ? sStructureTail(imap, false, encoded, depth)
                     : sServer(imap, kQELProxyIMAP4Pattern_CloseParen);
}

QELError sBody(QELProxyIMAP4Context& imap, bool structure, u8* encoded, u32 depth, bool opened)
{
    if (depth > kQELProxyIMAP4MaxBodyDepth)
        return kQELError_MatchNotFound;
    QELError err = opened ? kQELError_NoErr : sServer(imap, kQELProxyIMAP4Pattern_OpenParen);
    QELProxyMailMatch kind{};
    if (err == kQELError_NoErr)
        err = sRead(imap, kIMAP4Server, kQELProxyIMAP4Pattern_BODYFetchResponse, "%2i", &kind);
    if (err != kQELError_NoErr)
        return err;
    if (kind.group == kBody_Multipart)
        return sMultipart(imap, structure, encoded, depth);
    return sSinglePart(imap, kind.group, structure, encoded, depth);
}

QELError sExtension(QELProxyIMAP4Context& imap, u32 depth)
{
    if (depth > kQELProxyIMAP4MaxBodyDepth)
        return kQELError_MatchNotFound;
    QELProxyMailMatch whole{};
    QELProxyMailMatch open{};
    QELError err = sRead(imap, kIMAP4Server, kQELProxyIMAP4Pattern_BODYExtension, "%0m%3m",
                         &whole, &open);
    if (err == kQELError_NoErr && !sTookPart(open)) {
        u32 value = 0;
        return QELProxyIMAP4ParseNumber(QELProxyIMAP4MatchBytes(whole),
                                        static_cast<u64>(whole.end - whole.start), &value)
                   ? kQELError_NoErr
                   : kQELError_MatchNotFound;
    }
    if (err == kQELError_NoErr) {
        for (bool closed = false; !closed;) {
            err = sExtension(imap, depth + 1);
            if (err == kQELError_NoErr)
                err = sListNext(imap, &closed);
            if (err != kQELError_NoErr)
                return err;
        }
        return kQELError_NoErr;
    }
    if (err != kQELError_MatchNotFound)
        return err;
    // Neither a number nor a list: an nstring, or an item that would
    // consume nothing and make the caller's loop read the same place again.
    return sNString(imap, false);
}

} // namespace

bool QELProxyIMAP4IsEncodedAttachmentName(const u8* value, u32 length)
{
    if (value == nullptr || length <= 3 || value[length - 4] != '.')
        return false;
    const char* last = reinterpret_cast<const char*>(value + length - 3);
    for (const char* suffix : {"qel", "gpg", "sig", "asc"})
        if (strncasecmp(last, suffix, 3) == 0)
            return true;
    return false;
}

QELError QELProxyIMAP4ReadQuotedLiteral(QELProxyIMAP4Context* imap, u8 side, u32 pattern,
                                        QELProxyMailMatch* out, u8* isQuoted)
{
    QELProxyMailMatch quoted{};
    QELProxyMailMatch literal{};
    QELError err = sRead(*imap, side, pattern, "%2m%4m", &quoted, &literal);
    if (err != kQELError_NoErr)
        return err;
    if (sTookPart(quoted)) {
        if (out != nullptr)
            *out = quoted;
        if (isQuoted != nullptr)
            *isQuoted = 1;
        return kQELError_NoErr;
    }
    if (!sTookPart(literal))
        return kQELError_MatchNotFound;
    QELProxyMailMatch bytes{};
    err = QELProxyIMAP4ReadLiteralData(imap, side, &literal, &bytes);
    if (err == kQELError_NoErr && out != nullptr)
        *out = bytes;
    if (isQuoted != nullptr)
        *isQuoted = 0;
    return err;
}

QELError QELProxyIMAP4ReadAtomQuotedLiteral(QELProxyIMAP4Context* imap, u8 side, u32 pattern,
                                            QELProxyMailMatch* out, u8* isQuoted)
{
    QELProxyMailMatch atom{};
    QELProxyMailMatch quoted{};
    QELProxyMailMatch literal{};
    QELError err = sRead(*imap, side, pattern, "%2m%3m%5m", &atom, &quoted, &literal);
    if (err != kQELError_NoErr)
        return err;
    if (isQuoted != nullptr)
        *isQuoted = sTookPart(quoted) ? 1 : 0;
    if (sTookPart(atom) || sTookPart(quoted)) {
        if (out != nullptr)
            *out = sTookPart(atom) ? atom : quoted;
        return kQELError_NoErr;
    }
    if (!sTookPart(literal))
        return kQELError_MatchNotFound;
    QELProxyMailMatch bytes{};
    err = QELProxyIMAP4ReadLiteralData(imap, side, &literal, &bytes);
    if (err == kQELError_NoErr && out != nullptr)
        *out = bytes;
    return err;
}

QELError QELProxyIMAP4MatchBodyMsgAtt(QELProxyIMAP4Context* imap, u8 isStructure, u8* encoded)
{
    if (imap == nullptr)
        return kQELError_BadParameters;
    return sBody(*imap, isStructure != 0, encoded, 1, false);
}

QELError QELProxyIMAP4MatchBodyFldParam(QELProxyIMAP4Context* imap, const u8* name,
                                        u32 nameLength, u8* encoded)
{
    if (imap == nullptr)
        return kQELError_BadParameters;
    return sFldParam(*imap, name, nameLength, encoded);
}

QELError QELProxyIMAP4MatchBodyExtension(QELProxyIMAP4Context* imap)
{
    if (imap == nullptr)
        return kQELError_BadParameters;
    return sExtension(*imap, 1);
}

QELError QELProxyIMAP4MatchEnvelopeMsgAtt(QELProxyIMAP4Context* imap)
{
    if (imap == nullptr)
        return kQELError_BadParameters;
    QELProxyIMAP4Context& ctx = *imap;
    QELError err = sServer(ctx, kQELProxyIMAP4Pattern_SpaceOpenParen);
    if (err == kQELError_NoErr)
        err = sNString(ctx, false); // date
    if (err == kQELError_NoErr)
        err = sNString(ctx, true); // subject
    for (int list = 0; list < 6 && err == kQELError_NoErr; ++list) {
        QELProxyMailMatch open{};
        err = sRead(ctx, kIMAP4Server, kQELProxyIMAP4Pattern_SpaceOpenParenOrNIL, "%2m", &open);
        for (bool closed = !sTookPart(open); err == kQELError_NoErr && !closed;) {
            err = sServer(ctx, kQELProxyIMAP4Pattern_OpenParen);
            if (err == kQELError_NoErr)
                err = sNString(ctx, false);
            for (int field = 0; field < 3 && err == kQELError_NoErr; ++field)
                err = sNString(ctx, true);
            if (err == kQELError_NoErr)
                err = sServer(ctx, kQELProxyIMAP4Pattern_CloseParen);
            if (err == kQELError_NoErr)
                err = sListNext(ctx, &closed);
        }
    }
    if (err == kQELError_NoErr)
        err = sNString(ctx, true); // in-reply-to
    if (err == kQELError_NoErr)
        err = sNString(ctx, true); // message-id
    return err == kQELError_NoErr ? sServer(ctx, kQELProxyIMAP4Pattern_CloseParen) : err;
}
