// Composite rules of the message grammar: white space, comments, atoms,
// words, phrases, addresses and identifiers. A rule that does not match
// truncates the caller's token back to where it was, so a failed
// alternative leaves nothing behind.
#include "mail/grammar/rfc5322_grammar.h"
#include "mail/grammar/parser_token_internal.h"
#include "mail/grammar/rfc5322_char_classes.h"

#include <cstring>

using namespace qelmime;

namespace {

using Token = QELMIMEParserToken;

// Remembers the token's length on entry; Fail() truncates back to it.
struct Mark {
    Token* token;
    u32 length;
    explicit Mark(Token* t) : token(t), length(QELMIMEParserTokenLength(t)) {}
    u32 Fail() const
    {
        QELMIMEParserTokenTruncate(token, length);
        return 0;
    }
};

void sAppendSpace(Token* token) { QELMIMEParserTokenAppendInt(" ", 1, token); }
void sAppendByte(u8 byte, Token* token) { QELMIMEParserTokenAppendInt(&byte, 1, token); }

bool sAt(const u8* data, u32 length, u32 position, u8 byte)
{
    return position < length && data[position] == byte;
}

u32 sRun(const u8* data, u32 length, bool (*pred)(u8))
{
    u32 run = 0;
    while (run < length && pred(data[run]))
        ++run;
    return run;
}

constexpr bool sIsWSP(u8 c) { return IsWSP(c); }
constexpr bool sIsAText(u8 c) { return IsAText(c); }
constexpr bool sIsCommaAText(u8 c) { return IsAText(c) || c == ','; }

u32 sComment(const u8* data, u32 length, Token* token, u32 depth);

// ccontent inside a comment at nesting level `depth`.
u32 sCContent(const u8* data, u32 length, Token* token, u32 depth)
{
    u32 matched = QELMIMEParseCText(data, length, token);
    if (matched == 0)
        matched = QELMIMEParseQuoted_Pair(data, length, token);
    if (matched == 0)
        matched = sComment(data, length, token, depth + 1);
    return matched;
}

// A comment at nesting level `depth` (1 for the outermost). Collects one
// space, never the comment's text.
u32 sComment(const u8* data, u32 length, Token* token, u32 depth)
{
    if (depth > kQELMIMEMaxCommentDepth || !sAt(data, length, 0, '('))
        return 0;
    // A run of '(' can only open nested comments; a run deeper than the
    // limit fails here at once rather than one level at a time, which keeps
    // a scan over a long run of '(' cheap.
    const u32 budget = kQELMIMEMaxCommentDepth - depth + 1;
    u32 run = 1;
    while (run <= budget && run < length && data[run] == '(')
        ++run;
    if (run > budget)
        return 0;
    u32 position = 1;
    for (;;) {
        const u32 fws = QELMIMEParseFWS(data + position, length - position, nullptr);
        const u32 content = sCContent(data + position + fws, length - position - fws, nullptr, depth);
        if (content == 0) {
            position += fws;
            break;
        }
        position += fws + content;
    }
    if (!sAt(data, length, position, ')'))
        return 0;
    sAppendSpace(token);
    return position + 1;
}

// Dot_Atom_Text: atext runs joined by single dots.
u32 sDotAtomText(const u8* data, u32 length)
{
    u32 position = sRun(data, length, sIsAText);
    if (position == 0)
        return 0;
    while (sAt(data, length, position, '.')) {
        const u32 run = sRun(data + position + 1, length - position - 1, sIsAText);
        if (run == 0)
            break;
        position += 1 + run;
    }
    return position;
}

// Phrase with the commas flag as given.
u32 sPhrase(const u8* data, u32 length, Token* given, u8 commas)
{
    if (data == nullptr)
        return 0;
    // The flags live on the token, so a phrase always reads through one.
    Token local = kQELMIMEParserTokenInit;
    Token* token = given ? given : &local;
    const u8 savedInPhrase = token->inPhrase;
    const u8 savedCommas = token->commas;
    token->inPhrase = 1;
    token->commas = commas;

    const u32 lead = QELMIMEParseCFWS(data, length, nullptr);
    u32 end = lead;
    u32 word = QELMIMEParseWord(data + lead, length - lead, token);
    if (word != 0) {
        u32 position = lead + word;
        end = position;
        for (;;) {
            const Mark pending(token);
            const u32 after = position + QELMIMEParseCFWS(data + position, length - position, token);
            if (sAt(data, length, after, '.')) {
                sAppendByte('.', token);
                position = end = after + 1;
                continue;
            }
            word = QELMIMEParseWord(data + after, length - after, token);
            if (word != 0) {
                position = end = after + word;
                continue;
            }
            pending.Fail();
            end = after;
            break;
        }
    }
    token->inPhrase = savedInPhrase;
    token->commas = savedCommas;
    QELMIMEParserTokenFreeDataInt(&local);
    return end;
}

// Word *("." Word) or Atom *("." Atom): the obsolete dotted forms.
u32 sDotted(const u8* data, u32 length, Token* token, QELMIMEParseRule item)
{
    const Mark mark(token);
    u32 position = item(data, length, token);
    if (position == 0)
        return mark.Fail();
    while (sAt(data, length, position, '.')) {
        const Mark dot(token);
        sAppendByte('.', token);
        const u32 next = item(data + position + 1, length - position - 1, token);
        if (next == 0) {
            dot.Fail();
            break;
        }
        position += 1 + next;
    }
    return position;
}

} // namespace

u32 QELMIMEParseCContent(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    return sCContent(data, length, token, 1);
}

u32 QELMIMEParseComment(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    return sComment(data, length, token, 1);
}

u32 QELMIMEParseFWS(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    u32 position = sRun(data, length, sIsWSP);
    while (position + 2 < length && data[position] == '\r' && data[position + 1] == '\n' &&
           IsWSP(data[position + 2]))
        position += 2 + sRun(data + position + 2, length - position - 2, sIsWSP);
    if (position != 0)
        sAppendSpace(token);
    return position;
}

u32 QELMIMEParseCFWS(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    u32 position = 0;
    for (;;) {
        const u32 fws = QELMIMEParseFWS(data + position, length - position, nullptr);
        const u32 comment = sComment(data + position + fws, length - position - fws, nullptr, 1);
        position += fws + comment;
        if (comment == 0)
            break;
    }
    if (position != 0)
        sAppendSpace(token);
    return position;
}

u32 QELMIMEParseUnstructured(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    u32 position = 0;
    for (;;) {
        const u32 fws = QELMIMEParseFWS(data + position, length - position, token);
        position += fws;
        // Text bytes up to the next white space, line break or 8-bit byte,
        // collected in one append.
        u32 run = 0;
        while (position + run < length) {
            const u8 c = data[position + run];
            if (c >= 0x80 || IsWSP(c))
                break;
            if (c == '\r' && position + run + 1 < length && data[position + run + 1] == '\n')
                break;
            ++run;
        }
        if (run == 0)
            break;
        QELMIMEParserTokenAppendInt(data + position, run, token);
        position += run;
    }
    return position;
}

u32 QELMIMEParseAtom(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    const bool inPhrase = token && token->inPhrase;
    const bool commas = token && token->commas;
    u32 position = inPhrase ? 0 : QELMIMEParseCFWS(data, length, nullptr);
    const u32 run = sRun(data + position, length - position, commas ? sIsCommaAText : sIsAText);
    if (run == 0)
        return 0;
    QELMIMEParserTokenAppendInt(data + position, run, token);
    position += run;
    if (!inPhrase)
        position += QELMIMEParseCFWS(data + position, length - position, nullptr);
    return position;
}

u32 QELMIMEParseQuoted_String(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    const bool inPhrase = token && token->inPhrase;
    u32 position = inPhrase ? 0 : QELMIMEParseCFWS(data, length, nullptr);
    if (!sAt(data, length, position, '"'))
        return 0;
    ++position;
    const Mark mark(token);
    for (;;) {
        // The space of a folding run before the closing quote stays collected.
        position += QELMIMEParseFWS(data + position, length - position, token);
        u32 run = 0;
        while (position + run < length && IsQText(data[position + run]))
            ++run;
        if (run != 0) {
            QELMIMEParserTokenAppendInt(data + position, run, token);
            position += run;
            continue;
        }
        const u32 pair = QELMIMEParseQuoted_Pair(data + position, length - position, token);
        if (pair == 0)
            break;
        position += pair;
    }
    if (!sAt(data, length, position, '"'))
        return mark.Fail();
    ++position;
    if (!inPhrase)
        position += QELMIMEParseCFWS(data + position, length - position, nullptr);
    return position;
}

u32 QELMIMEParseWord(const u8* data, u32 length, QELMIMEParserToken* token)
{
    const u32 matched = QELMIMEParseAtom(data, length, token);
    return matched ? matched : QELMIMEParseQuoted_String(data, length, token);
}

u32 QELMIMEParseDot_Atom_Text(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    const u32 matched = sDotAtomText(data, length);
    QELMIMEParserTokenAppendInt(data, matched, token);
    return matched;
}

u32 QELMIMEParsePhrase(const u8* data, u32 length, QELMIMEParserToken* token)
{
    return sPhrase(data, length, token, 0);
}

u32 QELMIMEParseComma_Phrase(const u8* data, u32 length, QELMIMEParserToken* token)
{
    return sPhrase(data, length, token, 1);
}

u32 QELMIMEParseLocal_Part(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    u32 matched = QELMIMEParseDot_Atom_Text(data, length, token);
    if (matched == 0)
        matched = QELMIMEParseQuoted_String(data, length, token);
    if (matched == 0)
        matched = sDotted(data, length, token, QELMIMEParseWord);
    return matched;
}

u32 QELMIMEParseDomain_Literal(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    const Mark mark(token);
    u32 position = QELMIMEParseCFWS(data, length, token);
    if (!sAt(data, length, position, '['))
        return mark.Fail();
    sAppendByte('[', token);
    ++position;
    for (;;) {
        position += QELMIMEParseFWS(data + position, length - position, token);
        const u32 content = QELMIMEParseDContent(data + position, length - position, token);
        if (content == 0)
            break;
        position += content;
    }
    if (!sAt(data, length, position, ']'))
        return mark.Fail();
    sAppendByte(']', token);
    ++position;
    return position + QELMIMEParseCFWS(data + position, length - position, token);
}

u32 QELMIMEParseDomain(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    u32 matched = QELMIMEParseDot_Atom_Text(data, length, token);
    if (matched == 0)
        matched = QELMIMEParseDomain_Literal(data, length, token);
    if (matched == 0)
        matched = sDotted(data, length, token, QELMIMEParseAtom);
    return matched;
}

u32 QELMIMEParseAddr_Spec(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    const Mark mark(token);
    const u32 local = QELMIMEParseLocal_Part(data, length, token);
    if (local == 0 || !sAt(data, length, local, '@'))
        return mark.Fail();
    sAppendByte('@', token);
    const u32 domain = QELMIMEParseDomain(data + local + 1, length - local - 1, token);
    if (domain == 0)
        return mark.Fail();
    return local + 1 + domain;
}

u32 QELMIMEParseAngle_Addr(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    const u32 lead = QELMIMEParseCFWS(data, length, nullptr);
    if (!sAt(data, length, lead, '<'))
        return lead;  // no address collected: the caller sees no match
    u32 position = lead + 1;
    position += QELMIMEParseCFWS(data + position, length - position, nullptr);
    // An obsolete source route (@relay,@relay:) is skipped.
    if (sAt(data, length, position, '@') &&
        QELMIMEParseDomain(data + position + 1, length - position - 1, nullptr) != 0) {
        const void* colon = std::memchr(data + position + 1, ':', length - position - 1);
        if (colon != nullptr) {
            position = static_cast<u32>(static_cast<const u8*>(colon) - data) + 1;
            position += QELMIMEParseCFWS(data + position, length - position, nullptr);
        }
    }
    const Mark mark(token);
    const u32 spec = QELMIMEParseAddr_Spec(data + position, length - position, token);
    if (spec == 0 || !sAt(data, length, position + spec, '>'))
        return mark.Fail();
    position += spec + 1;
    return position + QELMIMEParseCFWS(data + position, length - position, nullptr);
}

u32 QELMIMEParseNo_Fold_Quote(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr || !sAt(data, length, 0, '"'))
        return 0;
    const Mark mark(token);
    u32 position = 1;
    for (;;) {
        u32 matched = QELMIMEParseQText(data + position, length - position, token);
        if (matched == 0)
            matched = QELMIMEParseQuoted_Pair(data + position, length - position, token);
        if (matched == 0)
            break;
        position += matched;
    }
    if (!sAt(data, length, position, '"'))
        return mark.Fail();
    return position + 1;
}

u32 QELMIMEParseNo_Fold_Literal(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr || !sAt(data, length, 0, '['))
        return 0;
    const Mark mark(token);
    sAppendByte('[', token);
    u32 position = 1;
    for (;;) {
        u32 matched = QELMIMEParseDText(data + position, length - position, token);
        if (matched == 0)
            matched = QELMIMEParseQuoted_Pair(data + position, length - position, token);
        if (matched == 0)
            break;
        position += matched;
    }
    if (!sAt(data, length, position, ']'))
        return mark.Fail();
    sAppendByte(']', token);
    return position + 1;
}

u32 QELMIMEParseID_Left(const u8* data, u32 length, QELMIMEParserToken* token)
{
    u32 matched = QELMIMEParseDot_Atom_Text(data, length, token);
    if (matched == 0)
        matched = QELMIMEParseNo_Fold_Quote(data, length, token);
    if (matched == 0)
        matched = QELMIMEParseLocal_Part(data, length, token);
    return matched;
}

u32 QELMIMEParseID_Right(const u8* data, u32 length, QELMIMEParserToken* token)
{
    u32 matched = QELMIMEParseDot_Atom_Text(data, length, token);
    if (matched == 0)
        matched = QELMIMEParseNo_Fold_Literal(data, length, token);
    if (matched == 0)
        matched = QELMIMEParseDomain(data, length, token);
    return matched;
}

u32 QELMIMEParseURI(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    const u32 matched = QELMIMEParseRepetition(data, length, nullptr, QELMIMEParseURIC, 1, UINT32_MAX);
    QELMIMEParserTokenAppendInt(data, matched, token);
    return matched;
}

u32 QELMIMEParseLanguage_Tag(const u8* data, u32 length, QELMIMEParserToken* token)
{
    if (data == nullptr)
        return 0;
    constexpr u32 kMaxSubtag = 8;
    u32 position = 0;
    while (position < length && position < kMaxSubtag && IsAlpha(data[position]))
        ++position;
    if (position == 0)
        return 0;
    bool cut = position < length && IsAlpha(data[position]);
    while (!cut && sAt(data, length, position, '-')) {
        u32 run = 0;
        while (position + 1 + run < length && run < kMaxSubtag && IsAlnum(data[position + 1 + run]))
            ++run;
        if (run == 0)
            break;
        position += 1 + run;
        cut = position < length && IsAlnum(data[position]);
    }
    QELMIMEParserTokenAppendInt(data, position, token);
    return position;
}
