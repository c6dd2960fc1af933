// Charset names: official names, conversion names, the allowed targets and
// the guess for mislabelled Japanese text.
#include "mail/codec/charset_names.h"

#include "QELerrors.h"
#include "core/journal/journal.h"

#include <strings.h>

#include <cstring>
#include <iterator>
#include <string_view>

const char* const kQELMailCharsetGuessOrder[kQELMailCharsetGuessCount] = {
    "US-ASCII", "ISO-8859-1", "ISO-8859-15", "ISO-8859-2", "ISO-2022-JP", "UTF-8",
};

namespace {

struct NamePair {
    const char* name;
    const char* replacement;
};

constexpr NamePair kOfficialNames[] = {
    {"ascii", "us-ascii"},
    {"unicode-1-1-utf-7", "utf-7"},
    {"shift_jis", "shift-jis"},
};

// Names iconv knows under another name, or whose iconv namesake is too
// narrow for what mail labelled with them really holds.
constexpr NamePair kConversionNames[] = {
    {"iso-2022-jp", "iso-2022-jp-3"},
    {"iso-2022-jp-1", "iso-2022-jp-2"},
    {"gb2312", "gb18030"},
    {"ks_c_5601-1987", "CP949"},
    {"shift-jis", "shift_jisx0213"},
};

constexpr const char* kAllowedTargets[] = {
    "us-ascii",     "utf-8",        "iso-8859-1",   "iso-8859-2",     "iso-8859-3",   "iso-8859-4",
    "iso-8859-5",   "iso-8859-6",   "iso-8859-7",   "iso-8859-8",     "iso-8859-9",   "iso-8859-10",
    "iso-8859-13",  "iso-8859-14",  "iso-8859-15",  "iso-8859-16",    "windows-1250", "windows-1251",
    "windows-1252", "windows-1253", "windows-1254", "windows-1255",   "windows-1256", "windows-1257",
    "windows-1258", "windows-874",  "koi8-r",       "koi8-u",         "iso-2022-jp",  "iso-2022-jp-1",
    "iso-2022-jp-2", "iso-2022-jp-3", "shift-jis",  "euc-jp",         "gb2312",       "gbk",
    "gb18030",      "big5",         "euc-kr",       "ks_c_5601-1987", "tis-620",
};

void sJournalGuess(const char* declared, const char* guessed)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("GuessCharset", QELDBG_GetJournal());
    QELDBG_SetText(node, "assumed", declared ? declared : "");
    QELDBG_SetText(node, "guessed", guessed);
    QELDBG_EndNode(node);
}

const char* sLookUp(const char* name, const NamePair* table, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (strcasecmp(name, table[i].name) == 0)
            return table[i].replacement;
    return name;
}

// Designations that only ISO-2022-JP-2 knows: JIS X 0212, GB 2312, KS C 5601
// and the two ISO 8859 high halves.
bool sHoldsISO2022JP2Escape(const u8* data, size_t length)
{
    static constexpr std::string_view kEscapes[] = {
        "\x1b$(D", "\x1b$A", "\x1b$(C", "\x1b.A", "\x1b.F",
    };
    const std::string_view text(reinterpret_cast<const char*>(data), length);
    for (size_t at = text.find('\x1b'); at != std::string_view::npos;
         at = text.find('\x1b', at + 1)) {
        for (std::string_view escape : kEscapes)
            if (text.compare(at, escape.size(), escape) == 0)
                return true;
    }
    return false;
}

} // namespace

const char* QELMailGetOfficialCharsetName(const char* name)
{
    if (!name)
        return nullptr;
    return sLookUp(name, kOfficialNames, std::size(kOfficialNames));
}

QELError QELMailGuessCharset(const char* declared, const char** guessed, const u8* data,
                             u32 length)
{
    if (!guessed)
        return kQELError_NoErr;
    *guessed = declared ? declared : "us-ascii";
    if (length != 0 && data && declared && strcasecmp(declared, "iso-2022-jp") == 0) {
        size_t high = 0;
        for (u32 i = 0; i < length; ++i)
            high += data[i] >> 7;
        // count / length >= 0.01, in integers.
        if (high * 100 >= length)
            *guessed = "shift-jis";
    }
    sJournalGuess(declared, *guessed);
    return kQELError_NoErr;
}

const char* QELMailCharsetTargetName(const char* name)
{
    if (!name)
        return nullptr;
    return sLookUp(QELMailGetOfficialCharsetName(name), kConversionNames,
                   std::size(kConversionNames));
}

const char* QELMailCharsetSourceName(const char* name, const u8* data, size_t length)
{
    if (!name)
        return nullptr;
    const char* official = QELMailGetOfficialCharsetName(name);
    if (data && length != 0 && strcasecmp(official, "iso-2022-jp") == 0 &&
        sHoldsISO2022JP2Escape(data, length))
        return "iso-2022-jp-2";
    return QELMailCharsetTargetName(official);
}

bool QELMailIsAllowedTargetCharset(const char* name)
{
    if (!name)
        return false;
    const char* official = QELMailGetOfficialCharsetName(name);
    for (const char* allowed : kAllowedTargets) {
        if (strcasecmp(official, allowed) == 0)
            return true;
    }
    return false;
}

bool QELMailIsCharsetToken(const char* name)
{
    if (!name || !*name)
        return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}
