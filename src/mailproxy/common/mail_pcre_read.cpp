// PCRE2 patterns over one line at a window's cursor.
#include "mailproxy/common/mail_pcre_read.h"

#include <algorithm>
#include <cstdarg>
#include <memory>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_end.h"
#include "mailproxy/common/mail_traffic_log.h"

namespace {

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Runs the pattern; a JIT-compiled pattern can run out of JIT stack on a
// long line that the interpreter matches, so that failure gets a second run
// without JIT.
int sMatch(const QELProxyPCRERegEx& regex, const u8* subject, size_t length,
           pcre2_match_data* data)
{
    const int result = pcre2_match(regex.code, subject, length, 0, 0, data, nullptr);
    if (result != PCRE2_ERROR_JIT_STACKLIMIT)
        return result;
    return pcre2_match(regex.code, subject, length, 0, PCRE2_NO_JIT, data, nullptr);
}

QELError sMatchLine(QELProxyMailContext* mail, u8 side, const QELProxyPCRERegEx& regex,
                    va_list pairs)
{
    u64 lineEnd = 0;
    QELError err = QELProxyMailReadToLineEnd(mail, side, &lineEnd);
    if (err != kQELError_NoErr)
        return err;
    QELProxyData* window = QELProxyMailWindow(mail, side);
    const std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create(static_cast<u32>(std::max(regex.vectorSize / 3, 1)), nullptr));
    if (data == nullptr)
        return kQELError_OutOfMemory;
    const u64 cursor = window->cursor;
    const u8* subject = window->buffer + window->dataOffset + cursor;
    int count = sMatch(regex, subject, lineEnd + 2 - cursor, data.get());
    if (count == PCRE2_ERROR_NOMATCH)
        return kQELError_MatchNotFound;
    if (count < 0) {
        _qelProxyLogCritical(&mail->header, "pcre_exec failed with %d", count);
        return kQELError_NamedGroupMissing; // -12596, the code of a failing PCRE call

    }
    if (count == 0) // more groups matched than the vector holds: all it holds
        count = static_cast<int>(pcre2_get_ovector_count(data.get()));
    const size_t* ovector = pcre2_get_ovector_pointer(data.get());
    QELProxyMailLogMatched(mail, side, cursor + ovector[0], cursor + ovector[1]);
    err = QELProxyPCREParseMatches(window, &regex, ovector, count, pairs);
    if (err == kQELError_NoErr)
        window->cursor = std::min<u64>(cursor + ovector[1], window->dataLength);
    return err;
}

} // namespace

QELError QELProxyMailMatchPCREReadLine(QELProxyMailContext* mail, u8 side,
                                       const QELProxyPCRERegEx* regex, ...)
{
    if (mail == nullptr || regex == nullptr || regex->code == nullptr)
        return kQELError_BadParameters;
    va_list pairs;
    va_start(pairs, regex);
    const QELError err = sMatchLine(mail, side, *regex, pairs);
    va_end(pairs);
    return err;
}
