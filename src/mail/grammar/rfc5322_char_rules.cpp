// Single-byte rules of the message grammar and the short rules built on
// them (quoted pairs, escapes, URI characters, MIME tokens).
#include "mail/grammar/rfc5322_grammar.h"
#include "mail/grammar/rfc5322_char_classes.h"

using namespace qelmime;

namespace {

template <bool (*Pred)(u8)>
u32 sOneByte(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr || length == 0 || !Pred(data[0]))
        return 0;
    QELMIMEParserTokenAppendInt(data, 1, token);
    return 1;
}

constexpr bool sIsCommaAText(u8 c) { return IsAText(c) || c == ','; }
constexpr bool sIsWSP(u8 c) { return IsWSP(c); }
constexpr bool sIsUTextByte(u8 c) { return c < 0x80; }

} // namespace

u32 QELMIMEParseALPHA(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<IsAlpha>(d, n, t); }
u32 QELMIMEParseDIGIT(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<IsDigit>(d, n, t); }
u32 QELMIMEParseHEXDIG(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<IsHexDigit>(d, n, t); }
u32 QELMIMEParseVCHAR(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<IsVChar>(d, n, t); }
u32 QELMIMEParseWSP(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<sIsWSP>(d, n, t); }
u32 QELMIMEParseNO_WS_CTL(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<IsNoWSCtl>(d, n, t); }
u32 QELMIMEParseAText(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<IsAText>(d, n, t); }
u32 QELMIMEParseComma_AText(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<sIsCommaAText>(d, n, t); }
u32 QELMIMEParseFText(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<IsFText>(d, n, t); }
u32 QELMIMEParseCText(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<IsCText>(d, n, t); }
u32 QELMIMEParseQText(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<IsQText>(d, n, t); }
u32 QELMIMEParseDText(const u8* d, u32 n, QELMIMEParserToken* t) { return sOneByte<IsDText>(d, n, t); }

u32 QELMIMEParseUText(const u8* data, u32 length, QELMIMEParserToken* token)
{
    // A CR that starts a line break is not text; a lone CR is.
    if (data == nullptr || length == 0 || !sIsUTextByte(data[0]))
        return 0;
    if (data[0] == '\r' && length > 1 && data[1] == '\n')
        return 0;
    QELMIMEParserTokenAppendInt(data, 1, token);
    return 1;
}

u32 QELMIMEParseQuoted_Pair(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr || length < 2 || data[0] != '\\' || data[1] >= 0x80)
        return 0;
    QELMIMEParserTokenAppendInt(data + 1, 1, token);
    return 2;
}

u32 QELMIMEParseQContent(const u8* data, u32 length, QELMIMEParserToken* token)
{
    const u32 matched = QELMIMEParseQText(data, length, token);
    return matched ? matched : QELMIMEParseQuoted_Pair(data, length, token);
}

u32 QELMIMEParseDContent(const u8* data, u32 length, QELMIMEParserToken* token)
{
    const u32 matched = QELMIMEParseDText(data, length, token);
    return matched ? matched : QELMIMEParseQuoted_Pair(data, length, token);
}

u32 QELMIMEParseEscaped(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr || length < 3 || data[0] != '%' || !IsHexDigit(data[1]) ||
        !IsHexDigit(data[2]))
        return 0;
    const u8 byte = static_cast<u8>(HexValue(data[1]) << 4 | HexValue(data[2]));
    QELMIMEParserTokenAppendInt(&byte, 1, token);
    return 3;
}

u32 QELMIMEParseURIC(const u8* data, u32 length, QELMIMEParserToken* token)
{
    const u32 matched = QELMIMEParseEscaped(data, length, token);
    if (matched)
        return matched;
    if (data == nullptr || length == 0 || !(IsAlnum(data[0]) || IsURIMark(data[0])))
        return 0;
    QELMIMEParserTokenAppendInt(data, 1, token);
    return 1;
}

u32 QELMIMEParseToken(const u8* data, u32 length, u8 slashEnds, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    u32 run = 0;
    while (run < length && IsTokenChar(data[run]) && !(slashEnds && data[run] == '/'))
        ++run;
    QELMIMEParserTokenAppendInt(data, run, token);
    return run;
}

u32 QELMIMEParseField_Name(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    u32 run = 0;
    while (run < length && IsFText(data[run]))
        ++run;
    QELMIMEParserTokenAppendInt(data, run, token);
    return run;
}
