// PCRE2 pattern records: compilation, release and named-group results.
#include "core/buffers/pattern_match.h"

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>

namespace {

void sLogPatternError(int pcreError, const char* pattern, const size_t* offset)
{
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(pcreError, message, sizeof message) < 0)
        std::strcpy(reinterpret_cast<char*>(message), "unknown error");
    if (offset)
        _qelProxyLogCriticalQELError(nullptr, kQELError_PatternCompile,
                                     "%s at offset %d in pattern \"%s\"", message,
                                     static_cast<int>(*offset), pattern);
    else
        _qelProxyLogCriticalQELError(nullptr, kQELError_PatternCompile, "%s in pattern \"%s\"",
                                     message, pattern);
}

QELError sBadFormat()
{
    _qelProxyLogCriticalQELError(nullptr, kQELError_BadParameters,
                                 "bad format passed to QELProxyPCREParseMatches");
    return kQELError_BadParameters;
}

i64 sOffset(size_t value, u64 cursor)
{
    return value == PCRE2_UNSET ? -1 : static_cast<i64>(value + cursor);
}

bool sTookPart(const size_t* ovector, int count, u32 group)
{
    return group < static_cast<u32>(count) && ovector[2 * group] != PCRE2_UNSET &&
           ovector[2 * group + 1] != PCRE2_UNSET;
}

// The group a spec names: "*" is group 0, digits a number (i only), else a
// name the pattern must define.
QELError sGroupOf(const QELProxyPCRERegEx* regex, char letter, const char* ref, u32* group)
{
    if (std::strcmp(ref, "*") == 0) {
        *group = 0;
        return kQELError_NoErr;
    }
    if (letter == 'i') {
        char* end = nullptr;
        const unsigned long n = std::strtoul(ref, &end, 10);
        if (*ref < '0' || *ref > '9' || *end || n > UINT32_MAX)
            return sBadFormat();
        *group = static_cast<u32>(n);
        return kQELError_NoErr;
    }
    const int number = regex && regex->code
                           ? pcre2_substring_number_from_name(
                                 regex->code, reinterpret_cast<PCRE2_SPTR>(ref))
                           : PCRE2_ERROR_NOSUBSTRING;
    if (number < 0) {
        _qelProxyLogCritical(nullptr, "pcre_get_stringnumber failed with %d", number);
        return kQELError_NamedGroupMissing;
    }
    *group = static_cast<u32>(number);
    return kQELError_NoErr;
}

} // namespace

QELError QELProxyCompilePCRERegEx(const char* pattern, u32 options, QELProxyPCRERegEx* record)
{
    if (!pattern || !record)
        return kQELError_BadParameters;
    QELProxyCleanupPCRERegEx(record);
    int error = 0;
    size_t offset = 0;
    record->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                 options, &error, &offset, nullptr);
    if (!record->code) {
        sLogPatternError(error, pattern, &offset);
        return kQELError_PatternCompile;
    }
    // Without JIT support (or memory for it) pcre2_match interprets instead.
    pcre2_jit_compile(record->code, PCRE2_JIT_COMPLETE);
    u32 captures = 0;
    error = pcre2_pattern_info(record->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    if (error < 0) {
        sLogPatternError(error, pattern, nullptr);
        QELProxyCleanupPCRERegEx(record);
        return kQELError_PatternCompile;
    }
    record->vectorSize = 3 * static_cast<int>(captures + 1);
    return kQELError_NoErr;
}

void QELProxyCleanupPCRERegEx(QELProxyPCRERegEx* record)
{
    if (!record)
        return;
    pcre2_code_free(record->code);
    record->code = nullptr;
    record->vectorSize = 0;
}

QELError QELProxyPCREParseMatches(QELProxyData* source, const QELProxyPCRERegEx* regex,
                                  const size_t* ovector, int count, va_list pairs)
{
    if (!ovector)
        count = 0;
    const u64 cursor = source ? source->cursor : 0;
    for (const char* spec; (spec = va_arg(pairs, const char*)) != nullptr;) {
        void* output = va_arg(pairs, void*);
        const char letter = spec[0];
        if (spec[0] == '\0' || spec[1] != ':' ||
            (letter != 'i' && letter != 'm' && letter != 'b') || (letter != 'b' && !output))
            return sBadFormat();
        u32 group = 0;
        const QELError err = sGroupOf(regex, letter, spec + 2, &group);
        if (err)
            return err;
        if (letter == 'b') {
            if (output)
                *static_cast<u8*>(output) = sTookPart(ovector, count, group) ? 1 : 0;
            continue;
        }
        if (letter == 'i') {
            while (group < static_cast<u32>(count) && !sTookPart(ovector, count, group))
                ++group;
        }
        auto* match = static_cast<QELProxyMailMatch*>(output);
        match->source = source;
        if (group >= static_cast<u32>(count)) {
            match->start = match->end = -1;
            match->group = 0;
        } else {
            match->start = sOffset(ovector[2 * group], cursor);
            match->end = sOffset(ovector[2 * group + 1], cursor);
            match->group = group;
        }
    }
    return kQELError_NoErr;
}
