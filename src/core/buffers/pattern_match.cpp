// Match specs over POSIX-style match arrays, and matching inside a buffer.
#include "core/buffers/pattern_match.h"

#include "core/log/logging.h"

#include <cstdlib>
#include <iterator>

namespace {

constexpr u32 kNoGroup = UINT32_MAX;

// Reads an optional decimal group number; kNoGroup when there is none,
// capped so that an absurd number stays out of range instead of wrapping.
u32 sGroupNumber(const char*& p)
{
    if (*p < '0' || *p > '9')
        return kNoGroup;
    u64 n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        n = n < UINT32_MAX ? n * 10 + static_cast<u64>(*p - '0') : n;
    return n < kNoGroup ? static_cast<u32>(n) : kNoGroup - 1;
}

void sSetRange(QELProxyMailMatch* out, const QELRegMatch& pair, u32 group, void* source)
{
    out->start = pair.start;
    out->end = pair.end;
    out->group = group;
    out->source = source;
}

void sFirstSetFrom(QELProxyMailMatch* out, u32 from, u32 nmatch, const QELRegMatch* pairs,
                   void* source)
{
    for (u32 g = from; g < nmatch; ++g) {
        if (pairs[g].start != -1) {
            sSetRange(out, pairs[g], g, source);
            return;
        }
    }
    *out = {-1, -1, 0, nullptr};
}

QELError sCallHandler(void* record, void* source, u32 nmatch, QELRegMatch* pairs, u32 group,
                      const char* spec, va_list outs)
{
    if (!record)
        return kQELError_BadParameters;
    const QELProxyRegMatchHandlerProc handler =
        static_cast<QELProxyRegMatchHandler*>(record)->handler;
    if (!handler)
        return kQELError_BadParameters;
    va_list rest;
    va_copy(rest, outs);
    const QELError err = handler(source, nmatch, pairs, group, spec, rest, record);
    va_end(rest);
    return err;
}

} // namespace

u32 QELProxyRegSpecRegisters(const char* spec, u32 nsub)
{
    const u32 all = nsub + 1;
    if (!spec)
        return 1;
    u32 next = 0;
    u32 highest = 0;
    for (const char* p = spec; *p; ++p) {
        if (*p++ != '%')
            return all; // a bad spec: let the parse report it as before
        const u32 number = sGroupNumber(p);
        const u32 group = number == kNoGroup ? next : number;
        if (*p == '\0' || *p == 'i' || group >= all)
            return all;
        highest = group > highest ? group : highest;
        next = group + 1;
    }
    return highest + 1;
}

QELError QELProxyRegParseMatches(void* source, u32 nmatch, QELRegMatch* pairs, const char* spec,
                                 va_list outs)
{
    if (!spec)
        return kQELError_NoErr;
    if (!pairs && nmatch)
        return kQELError_BadParameters;
    u32 next = 0;
    for (const char* p = spec; *p; ++p) {
        if (*p++ != '%')
            return kQELError_BadParameters;
        const u32 number = sGroupNumber(p);
        const u32 group = number == kNoGroup ? next : number;
        if (group >= nmatch)
            return kQELError_BadParameters;
        switch (*p) {
        case 'm':
        case 'i': {
            auto* out = va_arg(outs, QELProxyMailMatch*);
            if (!out)
                return kQELError_BadParameters;
            if (*p == 'm')
                sSetRange(out, pairs[group], group, source);
            else
                sFirstSetFrom(out, group, nmatch, pairs, source);
            break;
        }
        case 'h': {
            void* record = va_arg(outs, void*);
            const QELError err = sCallHandler(record, source, nmatch, pairs, group, p, outs);
            if (err)
                return err;
            break;
        }
        case '*':
            break;
        default:
            return kQELError_BadParameters;
        }
        next = group + 1;
    }
    return kQELError_NoErr;
}

QELError QELProxyRegMatchBufferv(QELProxyContext* context, const u8* buffer, u32 end, u32 start,
                                 const QELRegEx* regex, u16 eflags, const char* spec,
                                 va_list outs)
{
    if (!buffer || !regex || start > end)
        return kQELError_BadParameters;
    const u32 nmatch = QELProxyRegSpecRegisters(spec, regex->nsub);
    // Patterns rarely have many groups: keep the pairs on the stack then.
    QELRegMatch local[16];
    QELRegMatch* pairs = local;
    if (nmatch > std::size(local)) {
        pairs = static_cast<QELRegMatch*>(std::malloc(nmatch * sizeof(QELRegMatch)));
        if (!pairs)
            return kQELError_OutOfMemory;
    }
    pairs[0] = {start, end};
    QELError err = QELRegExec(regex, reinterpret_cast<const char*>(buffer), nmatch, pairs,
                              eflags | kQELReg_StartEnd);
    if (!err)
        err = QELProxyRegParseMatches(const_cast<u8*>(buffer), nmatch, pairs, spec, outs);
    if (!err) {
        const i64 from = pairs[0].start < 0 ? start : pairs[0].start;
        const i64 to = pairs[0].end < from || pairs[0].end > end ? from : pairs[0].end;
        _qelProxyLogDebugDataRedacted(context, "Matched: ", buffer + from,
                                      static_cast<u32>(to - from), 0, 0);
    }
    if (pairs != local)
        std::free(pairs);
    return err;
}

QELError QELProxyRegMatchBuffer(QELProxyContext* context, const u8* buffer, u32 end, u32 start,
                                const QELRegEx* regex, u16 eflags, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err =
        QELProxyRegMatchBufferv(context, buffer, end, start, regex, eflags, spec, outs);
    va_end(outs);
    return err;
}
