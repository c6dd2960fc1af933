// The BODY and BODYSTRUCTURE walker, with the parameter lists and the body
// extension items it reads.
#include <cstdlib>
#include <string>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "imap/fetch/structure_walkers.h"
#include "imap/fetch/walker_steps.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/imap_proxy.h"
#include "imap/commands/decode_quoted.h"

namespace QELProxy {

namespace {

using namespace walk;

constexpr u8 kName[] = {'n', 'a', 'm', 'e'};
constexpr u8 kFilename[] = {'f', 'i', 'l', 'e', 'n', 'a', 'm', 'e'};

u8 Lower(u8 c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<u8>(c - 'A' + 'a') : c;
}

// The value as the rule sees it: quoted text decoded, a literal as it is.
// Copied at once, since a later read may move the window.
std::string Value(const QELProxyMailMatch& m, u8 quoted)
{
    const std::string_view text = AsStringView(m);
    if (!quoted)
        return std::string(text);
    u8* decoded = nullptr;
    u32 length = 0;
    if (QELProxyNewIMAP4DecodeQuoted(reinterpret_cast<const u8*>(text.data()),
                                  static_cast<u32>(text.size()), &decoded, &length) != 0)
        return {};
    std::string out(reinterpret_cast<const char*>(decoded), length);
    std::free(decoded);
    return out;
}

bool SameName(const std::string& attribute, const u8* name, u32 nameLength) noexcept
{
    if (attribute.size() != nameLength)
        return false;
    for (u32 i = 0; i < nameLength; ++i)
        if (Lower(static_cast<u8>(attribute[i])) != Lower(name[i]))
            return false;
    return true;
}

QELError ParameterList(QELProxyNewIMAP4Context* imap, const u8* name, u32 nameLength,
                       u8* encoded)
{
    bool list = false;
    QELError err = SpaceOpenParenOrNIL(imap, list);
    if (err != kQELError_NoErr || !list)
        return err;
    for (;;) {
        const uint64_t before = Cursor(imap);
        QELProxyMailMatch attribute{}, value{};
        u8 attributeQuoted = 0, valueQuoted = 0;
        if ((err = String(imap, false, &attribute, &attributeQuoted)) != kQELError_NoErr)
            return err;
        const bool examine = encoded != nullptr && *encoded == 0 && name != nullptr &&
                             SameName(Value(attribute, attributeQuoted), name, nameLength);
        if ((err = String(imap, true, &value, &valueQuoted)) != kQELError_NoErr)
            return err;
        if (examine) {
            const std::string v = Value(value, valueQuoted);
            if (IsEncodedAttachmentName(reinterpret_cast<const u8*>(v.data()), v.size()))
                *encoded = 1;
        }
        bool end = false;
        if ((err = ListNext(imap, end)) != kQELError_NoErr)
            return err;
        if (end)
            return kQELError_NoErr;
        if (Cursor(imap) == before)
            return kQELError_MatchNotFound;
    }
}

// One extension item; `consumed` tells whether anything was read. Lists
// nest within the shared budget.
QELError ExtensionItem(QELProxyNewIMAP4Context* imap, u32 budget, bool& consumed);

QELError ExtensionList(QELProxyNewIMAP4Context* imap, u32 budget)
{
    if (budget == 0)
        return kQELError_MatchNotFound;
    bool consumed = false;
    QELError err = ExtensionItem(imap, budget - 1, consumed);
    // An item that is none of the three leaves the loop below to decide: it
    // must be followed by ")" (an empty list) or a blank, or nothing moves.
    for (;;) {
        if (err != kQELError_NoErr)
            return err;
        const uint64_t before = Cursor(imap);
        bool end = false;
        if ((err = ListNext(imap, end)) != kQELError_NoErr)
            return err;
        if (end)
            return kQELError_NoErr;
        err = ExtensionItem(imap, budget - 1, consumed);
        if (err == kQELError_NoErr && Cursor(imap) == before)
            return kQELError_MatchNotFound;
    }
}

QELError ExtensionItem(QELProxyNewIMAP4Context* imap, u32 budget, bool& consumed)
{
    const uint64_t before = Cursor(imap);
    QELProxyMailMatch number{}, open{};
    QELError err = Pattern(imap, gBODYExtensionRegEx, "%2m%3m", &number, &open);
    if (err == kQELError_NoErr) {
        consumed = true;
        if (Took(open))
            return ExtensionList(imap, budget);
        u32 value = 0;
        return ParseIMAPNumber(AsStringView(number), value) ? kQELError_NoErr
                                                            : kQELError_MatchNotFound;
    }
    if (err != kQELError_MatchNotFound)
        return err;
    err = NString(imap, false);
    if (err == kQELError_MatchNotFound)
        err = kQELError_NoErr; // nothing here; the caller decides
    consumed = Cursor(imap) != before;
    return err;
}

QELError Disposition(QELProxyNewIMAP4Context* imap, u8* encoded, bool& present)
{
    bool list = false;
    QELError err = SpaceOpenParenOrNIL(imap, list);
    present = err == kQELError_NoErr;
    if (err != kQELError_NoErr || !list)
        return err;
    if ((err = String(imap, false)) != kQELError_NoErr ||
        (err = QELProxyLogResult(ParameterList(imap, kFilename, sizeof kFilename, encoded),
                                 "ProxyLib error: imap24")) != kQELError_NoErr)
        return err;
    return CloseParen(imap);
}

// After the body fields: the extension data of a BODYSTRUCTURE, then ")".
QELError Extensions(QELProxyNewIMAP4Context* imap, bool multipart, u8* encoded, u32 budget)
{
    QELError err = multipart ? QELProxyLogResult(ParameterList(imap, kName, sizeof kName, encoded),
                                                 "ProxyLib error: imap24")
                             : NString(imap, true); // MD5
    if (err == kQELError_MatchNotFound)
        return CloseParen(imap); // no extension data
    if (err != kQELError_NoErr)
        return err;
    bool present = false;
    err = QELProxyLogResult(Disposition(imap, encoded, present), "ProxyLib error: imap25");
    if (err != kQELError_NoErr && present)
        return err; // a disposition that began must be whole
    if (err != kQELError_NoErr && err != kQELError_MatchNotFound)
        return err;
    for (;;) {
        const uint64_t before = Cursor(imap);
        bool end = false;
        if ((err = ListNext(imap, end)) != kQELError_NoErr)
            return err;
        if (end)
            return kQELError_NoErr;
        bool consumed = false;
        err = QELProxyLogResult(ExtensionItem(imap, budget, consumed), "ProxyLib error: imap26");
        if (err != kQELError_NoErr)
            return err;
        if (Cursor(imap) == before)
            return kQELError_MatchNotFound; // nothing read: the loop would stand still
    }
}

QELError Body(QELProxyNewIMAP4Context* imap, bool extended, u8* encoded, u32 budget);

// The parts of a multipart, each a nested body, while "(" follows.
QELError Parts(QELProxyNewIMAP4Context* imap, bool extended, u8* encoded, u32 budget)
{
    for (;;) {
        // The next byte may lie on a line not read yet (after a literal).
        QELError err = QELProxyGuardedCall([imap] { imap->proxy->server.BufferLine(); });
        if (err != kQELError_NoErr)
            return err;
        const QELProxyData* window = QELProxyMailWindow(&imap->mail, kServerSide);
        if (window->cursor >= window->dataLength ||
            window->buffer[window->dataOffset + window->cursor] != '(')
            return kQELError_NoErr;
        if ((err = Body(imap, extended, encoded, budget)) != kQELError_NoErr)
            return err;
    }
}

QELError BodyInner(QELProxyNewIMAP4Context* imap, bool extended, u8* encoded, u32 budget)
{
    QELError err = OpenParen(imap);
    if (err != kQELError_NoErr)
        return err;
    const uint64_t afterParen = Cursor(imap);
    QELProxyMailMatch kind{};
    if ((err = Pattern(imap, gBODYFetchResponseRegEx, "%2i", &kind)) != kQELError_NoErr)
        return err;
    const u32 k = Took(kind) ? kind.group : 5;
    if (k == 4) { // multipart
        SetCursor(imap, afterParen);
        if ((err = Parts(imap, extended, encoded, budget - 1)) != kQELError_NoErr ||
            (err = String(imap, true)) != kQELError_NoErr) // subtype
            return err;
        return extended ? Extensions(imap, true, encoded, budget - 1)
                        : CloseParen(imap);
    }
    if (k == 5 && (err = String(imap, false)) != kQELError_NoErr) // type
        return err;
    if ((k == 3 || k == 5) && (err = String(imap, true)) != kQELError_NoErr) // subtype
        return err;
    if ((err = QELProxyLogResult(ParameterList(imap, kName, sizeof kName, encoded),
                                 "ProxyLib error: imap24")) != kQELError_NoErr ||
        (err = NString(imap, true)) != kQELError_NoErr || // id
        (err = NString(imap, true)) != kQELError_NoErr || // description
        (err = String(imap, true)) != kQELError_NoErr ||  // encoding
        (err = SpaceNumber(imap)) != kQELError_NoErr)     // size
        return err;
    if (k == 2 && ((err = QELProxyNewIMAP4MatchEnvelopeMsgAtt(imap)) != kQELError_NoErr ||
                   (err = Space(imap)) != kQELError_NoErr ||
                   (err = Body(imap, extended, encoded, budget - 1)) != kQELError_NoErr))
        return err;
    if ((k == 2 || k == 3) && (err = SpaceNumber(imap)) != kQELError_NoErr) // lines
        return err;
    return extended ? Extensions(imap, false, encoded, budget - 1)
                    : CloseParen(imap);
}

QELError Body(QELProxyNewIMAP4Context* imap, bool extended, u8* encoded, u32 budget)
{
    const QELError err =
        budget == 0 ? kQELError_MatchNotFound : BodyInner(imap, extended, encoded, budget);
    return QELProxyLogResult(err, "ProxyLib error: imap27");
}

} // namespace

bool IsEncodedAttachmentName(const u8* value, size_t length) noexcept
{
    if (length <= 3 || value[length - 4] != '.')
        return false;
    const u8 a = Lower(value[length - 3]), b = Lower(value[length - 2]), c = Lower(value[length - 1]);
    static const char* const kSuffixes[] = {"qel", "gpg", "sig", "asc"};
    for (const char* s : kSuffixes)
        if (a == s[0] && b == s[1] && c == s[2])
            return true;
    return false;
}

QELError sMatchBodyFldParam(QELProxyNewIMAP4Context* imap, const u8* name, u32 nameLength,
                            u8* encoded)
{
    if (imap == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap24");
    return QELProxyLogResult(ParameterList(imap, name, nameLength, encoded),
                             "ProxyLib error: imap24");
}

QELError sMatchBodyExtension(QELProxyNewIMAP4Context* imap)
{
    if (imap == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap26");
    bool consumed = false;
    return QELProxyLogResult(ExtensionItem(imap, kQELProxyIMAP4StructureDepth, consumed),
                             "ProxyLib error: imap26");
}

} // namespace QELProxy

QELError QELProxyIMAP4MatchBodyMsgAtt(QELProxyNewIMAP4Context* imap, u8 extended, u8* encoded)
{
    if (imap == nullptr || imap->proxy == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap27");
    return QELProxy::Body(imap, extended != 0, encoded, kQELProxyIMAP4StructureDepth);
}
