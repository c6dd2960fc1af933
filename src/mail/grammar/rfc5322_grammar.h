// Rules of the Internet message format (RFC 5322), MIME tokens (RFC 2045),
// URI characters (RFC 2396) and language tags (RFC 3066) over counted bytes.
//
// Every rule is rule(data, length, token) and returns how many bytes it
// matched (0: no match). It never reads at or beyond data + length. When a
// token is given, the rule appends the text its production stands for:
// quotes removed, folding white space reduced to one space, quoted pairs
// resolved. A rule that does not match leaves the token as it found it.
//
// Character classes are ASCII only; the process locale plays no part.
#pragma once

#include "QELtypes.h"

// Text collector the rules append to. Start from kQELMIMEParserTokenInit;
// the text (standard allocator) is NUL-terminated and null while empty.
// Once `error` is set, appends are ignored.
struct QELMIMEParserToken {
    char* text;
    u32 length;
    QELError error;
    u8 inPhrase;  // atoms and quoted strings leave surrounding CFWS to the phrase
    u8 commas;    // atoms accept ',' too (display names such as Doe, John)
};

inline constexpr QELMIMEParserToken kQELMIMEParserTokenInit{};

void QELMIMEParserTokenAppendInt(const void* bytes, u32 count, QELMIMEParserToken* token);
void QELMIMEParserTokenAppendTokenInt(QELMIMEParserToken* source, QELMIMEParserToken* destination);
void QELMIMEParserTokenFreeDataInt(QELMIMEParserToken* token);

// Frees a token's text when the scope ends, also when copying it out throws.
class QELMIMEParserTokenOwner {
public:
    explicit QELMIMEParserTokenOwner(QELMIMEParserToken& token) : token_(token) {}
    ~QELMIMEParserTokenOwner() { QELMIMEParserTokenFreeDataInt(&token_); }
    QELMIMEParserTokenOwner(const QELMIMEParserTokenOwner&) = delete;
    QELMIMEParserTokenOwner& operator=(const QELMIMEParserTokenOwner&) = delete;

private:
    QELMIMEParserToken& token_;
};

using QELMIMEParseRule = u32 (*)(const u8* data, u32 length, QELMIMEParserToken* token);

// Applies `rule` after its previous match while it matches and fewer than
// `maximum` matches were made (UINT32_MAX: no limit). Fewer than `minimum`
// matches: 0 and nothing collected.
u32 QELMIMEParseRepetition(const u8* data, u32 length, QELMIMEParserToken* token,
                           QELMIMEParseRule rule, u32 minimum, u32 maximum);

// Comments nest at most this deep; a deeper comment does not match, so a
// header of many '(' cannot exhaust the stack.
inline constexpr u32 kQELMIMEMaxCommentDepth = 64;

// Single bytes.
u32 QELMIMEParseALPHA(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseDIGIT(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseHEXDIG(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseVCHAR(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseWSP(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseNO_WS_CTL(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseAText(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseComma_AText(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseFText(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseUText(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseCText(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseQText(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseDText(const u8* data, u32 length, QELMIMEParserToken* token);

// Short rules.
u32 QELMIMEParseQuoted_Pair(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseQContent(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseDContent(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseCContent(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseEscaped(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseURIC(const u8* data, u32 length, QELMIMEParserToken* token);
// MIME token; with `slashEnds` set a '/' ends it. May match nothing.
u32 QELMIMEParseToken(const u8* data, u32 length, u8 slashEnds, QELMIMEParserToken* token);

// White space, comments and text.
u32 QELMIMEParseFWS(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseComment(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseCFWS(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseUnstructured(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseField_Name(const u8* data, u32 length, QELMIMEParserToken* token);

// Atoms, words and phrases.
u32 QELMIMEParseAtom(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseQuoted_String(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseWord(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseDot_Atom_Text(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParsePhrase(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseComma_Phrase(const u8* data, u32 length, QELMIMEParserToken* token);

// Addresses and identifiers.
u32 QELMIMEParseLocal_Part(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseDomain_Literal(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseDomain(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseAddr_Spec(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseAngle_Addr(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseNo_Fold_Quote(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseNo_Fold_Literal(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseID_Left(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseID_Right(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseURI(const u8* data, u32 length, QELMIMEParserToken* token);
u32 QELMIMEParseLanguage_Tag(const u8* data, u32 length, QELMIMEParserToken* token);
