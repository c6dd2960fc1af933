#include "core/buffers/regex.h"
#include "core/entry_guard.h"

#include <regex.h> // glibc's GNU interface: re_compile_pattern, re_search

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr u32 kRegExMagic = 0x51524558; // "QREX"
constexpr u32 kCompileFlags = kQELReg_Extended | kQELReg_ICase | kQELReg_NoSub |
                              kQELReg_Newline | kQELReg_PEnd;
constexpr u32 kExecFlags = kQELReg_NotBOL | kQELReg_NotEOL | kQELReg_StartEnd;

struct RegExEngine {
    re_pattern_buffer buffer{};
};

// re_compile_pattern reads its syntax from a process-wide variable.
std::mutex sSyntaxMutex;

locale_t sCLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

// Makes "C" the calling thread's locale for the scope.
class ScopedCLocale {
public:
    ScopedCLocale() : mPrevious(sCLocale() != locale_t{} ? uselocale(sCLocale()) : locale_t{}) {}
    ~ScopedCLocale()
    {
        if (mPrevious != locale_t{})
            uselocale(mPrevious);
    }
    explicit operator bool() const { return mPrevious != locale_t{}; }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t mPrevious;
};

// re_compile_pattern reports errors by message only; under the "C" locale
// they are glibc's untranslated texts.
QELError sCompileError(const char* message)
{
    static const struct {
        const char* text;
        QELError code;
    } kErrors[] = {
        {"Invalid regular expression", -12550},
        {"Invalid collation character", -12549},
        {"Invalid character class name", -12548},
        {"Trailing backslash", -12547},
        {"Invalid back reference", -12546},
        {"Unmatched [, [^, [:, [., or [=", -12545},
        {"Unmatched ( or \\(", -12544},
        {"Unmatched ) or \\)", -12544},
        {"Unmatched \\{", -12543},
        {"Invalid content of \\{\\}", -12542},
        {"Invalid range end", -12541},
        {"Invalid preceding regular expression", -12540},
        {"Memory exhausted", kQELError_OutOfMemory},
    };
    for (const auto& error : kErrors)
        if (std::strcmp(message, error.text) == 0)
            return error.code;
    return -12550; // premature end, too big, anything else: a bad pattern
}

reg_syntax_t sSyntax(u32 cflags)
{
    reg_syntax_t syntax =
        (cflags & kQELReg_Extended) != 0 ? RE_SYNTAX_POSIX_EXTENDED : RE_SYNTAX_POSIX_BASIC;
    if ((cflags & kQELReg_ICase) != 0)
        syntax |= RE_ICASE;
    if ((cflags & kQELReg_Newline) != 0) {
        syntax &= ~RE_DOT_NEWLINE;
        syntax |= RE_HAT_LISTS_NOT_NEWLINE;
    }
    if ((cflags & kQELReg_NoSub) != 0)
        syntax |= RE_NO_SUB;
    return syntax;
}

QELError sCompile(re_pattern_buffer& buffer, const char* pattern, size_t length, u32 cflags)
{
    ScopedCLocale cLocale;
    if (!cLocale)
        return kQELError_OutOfMemory;
    // Allocated with malloc: regfree releases it.
    buffer.fastmap = static_cast<char*>(std::malloc(UCHAR_MAX + 1));
    if (buffer.fastmap == nullptr)
        return kQELError_OutOfMemory;
    const char* message;
    {
        std::lock_guard lock(sSyntaxMutex);
        const reg_syntax_t previous = re_set_syntax(sSyntax(cflags));
        message = re_compile_pattern(pattern, length, &buffer);
        re_set_syntax(previous);
    }
    if (message != nullptr) {
        regfree(&buffer);
        return sCompileError(message);
    }
    // re_compile_pattern anchors at newlines; POSIX does so only on request.
    buffer.newline_anchor = (cflags & kQELReg_Newline) != 0 ? 1 : 0;
    // Build the fastmap now, so that matching never writes to the pattern.
    if (re_compile_fastmap(&buffer) != 0) {
        std::free(buffer.fastmap);
        buffer.fastmap = nullptr;
    }
    buffer.regs_allocated = REGS_FIXED;
    return kQELError_NoErr;
}

// Result registers of one match, on the stack for the usual group counts.
class Registers {
public:
    explicit Registers(u32 count)
    {
        if (count > kInline) {
            mHeap.resize(2 * size_t{count});
            mRegs = {count, mHeap.data(), mHeap.data() + count};
        } else {
            mRegs = {count, mStarts, mEnds};
        }
    }
    re_registers* get() { return mRegs.num_regs > 0 ? &mRegs : nullptr; }
    const re_registers& regs() const { return mRegs; }

private:
    static constexpr u32 kInline = 40;
    regoff_t mStarts[kInline];
    regoff_t mEnds[kInline];
    std::vector<regoff_t> mHeap;
    re_registers mRegs{};
};

} // namespace

static QELError sRegComp(QELRegEx* regex, const char* pattern, u32 cflags)
{
    if (regex == nullptr || pattern == nullptr || (cflags & ~kCompileFlags) != 0)
        return kQELError_BadParameters;
    size_t length;
    if ((cflags & kQELReg_PEnd) != 0) {
        if (regex->endp == nullptr || regex->endp < pattern)
            return kQELError_BadParameters;
        length = static_cast<size_t>(regex->endp - pattern);
    } else {
        length = std::strlen(pattern);
    }
    regex->magic = 0;
    regex->nsub = 0;
    regex->engine = nullptr;

    auto engine = std::unique_ptr<RegExEngine>(new (std::nothrow) RegExEngine);
    if (engine == nullptr)
        return kQELError_OutOfMemory;
    if (QELError err = sCompile(engine->buffer, pattern, length, cflags); err != kQELError_NoErr)
        return err;
    regex->nsub = static_cast<u32>(engine->buffer.re_nsub);
    regex->engine = engine.release();
    regex->magic = kRegExMagic;
    return kQELError_NoErr;
}

QELError QELRegComp(QELRegEx* regex, const char* pattern, u32 cflags)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sRegComp(regex, pattern, cflags); });
}

static QELError sRegExec(const QELRegEx* regex, const char* string, u32 nmatch, QELRegMatch* pmatch,
                         u32 eflags)
{
    if (regex == nullptr || regex->magic != kRegExMagic || regex->engine == nullptr ||
        string == nullptr || (eflags & ~kExecFlags) != 0 || (nmatch > 0 && pmatch == nullptr))
        return kQELError_BadParameters;
    i64 start = 0;
    i64 end;
    if ((eflags & kQELReg_StartEnd) != 0) {
        if (pmatch == nullptr)
            return kQELError_BadParameters;
        start = pmatch[0].start;
        end = pmatch[0].end;
    } else {
        end = static_cast<i64>(std::strlen(string));
    }
    if (start < 0 || end < start || end - start > INT_MAX)
        return kQELError_BadParameters;

    // A private copy of the pattern's header: the per-call flags and the
    // register bookkeeping are written there, never into the shared pattern.
    re_pattern_buffer local = static_cast<const RegExEngine*>(regex->engine)->buffer;
    local.not_bol = (eflags & kQELReg_NotBOL) != 0 ? 1 : 0;
    local.not_eol = (eflags & kQELReg_NotEOL) != 0 ? 1 : 0;
    const u32 wanted = local.no_sub ? 0 : std::min<u32>(nmatch, regex->nsub + 1);
    try {
        Registers registers(wanted);
        const regoff_t length = static_cast<regoff_t>(end - start);
        regoff_t found;
        {
            ScopedCLocale cLocale;
            if (!cLocale)
                return kQELError_OutOfMemory;
            found = re_search(&local, string + start, length, 0, length, registers.get());
        }
        if (found == -1)
            return kQELError_MatchNotFound;
        if (found < 0)
            return kQELError_OutOfMemory; // the engine's internal failure is an allocation
        const re_registers& regs = registers.regs();
        for (u32 i = 0; i < wanted; ++i) {
            pmatch[i].start = regs.start[i] < 0 ? -1 : regs.start[i] + start;
            pmatch[i].end = regs.end[i] < 0 ? -1 : regs.end[i] + start;
        }
        for (u32 i = wanted; i < nmatch && !local.no_sub; ++i)
            pmatch[i] = {-1, -1};
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
    return kQELError_NoErr;
}

QELError QELRegExec(const QELRegEx* regex, const char* string, u32 nmatch, QELRegMatch* pmatch,
                    u32 eflags)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sRegExec(regex, string, nmatch, pmatch, eflags); });
}

static void sRegFree(QELRegEx* regex)
{
    if (regex == nullptr || regex->magic != kRegExMagic || regex->engine == nullptr)
        return;
    auto* engine = static_cast<RegExEngine*>(regex->engine);
    regfree(&engine->buffer);
    delete engine;
    regex->engine = nullptr;
    regex->nsub = 0;
    regex->magic = 0;
}

void QELRegFree(QELRegEx* regex)
{
    qel::Guarded([&] { sRegFree(regex); });
}
