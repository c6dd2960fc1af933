#include "core/log/log_format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/types.h>

#include "QELerrors.h"
#include "core/text/wiping_allocator.h"

namespace {

constexpr char kHexArray[] = "0123456789ABCDEF";

enum class LengthModifier : u8 { None, Long, LongLong, IntMax, Size, PtrDiff };

// One parsed conversion, from the character after '%' to its conversion letter.
struct Conversion {
    char flags[8] = {};
    bool widthStar = false;
    int width = -1;
    bool precisionStar = false;
    int precision = -1; // -1: no precision
    LengthModifier length = LengthModifier::None;
    char letter = 0;
    size_t size = 0; // characters after the '%'
};

// The values a conversion takes from the argument list.
struct Argument {
    int width = -1;
    int precision = -1;
    bool leftAlign = false;
    union {
        intmax_t i;
        uintmax_t u;
        double d;
        const void* p;
    } value{};
    u32 length = 0; // of a buffer conversion
};

bool IsSigned(char c) { return c == 'd' || c == 'i'; }
bool IsUnsigned(char c) { return c == 'o' || c == 'u' || c == 'x' || c == 'X'; }
bool IsFloating(char c) { return c != 0 && std::strchr("eEfFgGaA", c) != nullptr; }

bool ParseNumber(const char*& p, int& out)
{
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return false;
        ++p;
    }
    out = static_cast<int>(value);
    return true;
}

bool ParseLength(const char*& p, LengthModifier& length)
{
    switch (*p) {
    case 'l':
        ++p;
        length = LengthModifier::Long;
        if (*p == 'l') {
            ++p;
            length = LengthModifier::LongLong;
        }
        return true;
    case 'j': ++p; length = LengthModifier::IntMax; return true;
    case 'z': ++p; length = LengthModifier::Size; return true;
    case 't': ++p; length = LengthModifier::PtrDiff; return true;
    case 'h':
    case 'q':
    case 'L': return false; // not supported by the log formatter
    default: return true;
    }
}

// Checks the combination of flags, width, precision, modifier and letter.
bool IsAcceptable(Conversion& c)
{
    const bool plain = c.flags[0] == 0 && !c.widthStar && c.width < 0 && !c.precisionStar &&
                       c.precision < 0 && c.length == LengthModifier::None;
    const bool alternate = std::strchr(c.flags, '#') != nullptr;
    switch (c.letter) {
    case '%': return plain;
    case 'b': {
        const bool onlyAlternate = c.flags[0] == '#' && c.flags[1] == 0;
        return (c.flags[0] == 0 || onlyAlternate) && !c.widthStar && c.width < 0 &&
               !c.precisionStar && c.precision < 0 && c.length == LengthModifier::None;
    }
    case 'D':
    case 'O':
    case 'U':
        if (c.length != LengthModifier::None)
            return false;
        c.length = LengthModifier::Long;
        c.letter = static_cast<char>(c.letter - 'A' + 'a');
        return !alternate || c.letter == 'o';
    case 'c':
    case 's':
    case 'p': return c.length == LengthModifier::None && !alternate;
    default: break;
    }
    if (IsSigned(c.letter) || c.letter == 'u')
        return !alternate;
    if (IsUnsigned(c.letter))
        return true;
    if (IsFloating(c.letter))
        return c.length == LengthModifier::None || c.length == LengthModifier::Long;
    return false;
}

// Parses the conversion whose '%' precedes `start`; false when refused.
bool ParseConversion(const char* start, Conversion& c)
{
    const char* p = start;
    size_t flagCount = 0;
    while (*p != 0 && std::strchr("-+ 0#", *p) != nullptr) {
        if (flagCount + 1 >= sizeof c.flags)
            return false;
        c.flags[flagCount++] = *p++;
    }
    if (*p == '*') {
        c.widthStar = true;
        ++p;
    } else if (*p >= '0' && *p <= '9' && !ParseNumber(p, c.width)) {
        return false;
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            c.precisionStar = true;
            ++p;
        } else {
            c.precision = 0; // a lone point is precision 0
            if (!ParseNumber(p, c.precision))
                return false;
        }
    }
    if (!ParseLength(p, c.length) || *p == 0)
        return false;
    c.letter = *p++;
    c.size = static_cast<size_t>(p - start);
    return IsAcceptable(c);
}

intmax_t FetchSigned(LengthModifier length, va_list* args)
{
    switch (length) {
    case LengthModifier::Long: return va_arg(*args, long);
    case LengthModifier::LongLong: return va_arg(*args, long long);
    case LengthModifier::IntMax: return va_arg(*args, intmax_t);
    case LengthModifier::Size: return va_arg(*args, ssize_t);
    case LengthModifier::PtrDiff: return va_arg(*args, ptrdiff_t);
    case LengthModifier::None: break;
    }
    return va_arg(*args, int);
}

uintmax_t FetchUnsigned(LengthModifier length, va_list* args)
{
    switch (length) {
    case LengthModifier::Long: return va_arg(*args, unsigned long);
    case LengthModifier::LongLong: return va_arg(*args, unsigned long long);
    case LengthModifier::IntMax: return va_arg(*args, uintmax_t);
    case LengthModifier::Size: return va_arg(*args, size_t);
    case LengthModifier::PtrDiff: return static_cast<uintmax_t>(va_arg(*args, ptrdiff_t));
    case LengthModifier::None: break;
    }
    return va_arg(*args, unsigned int);
}

// Takes the conversion's arguments in the order printf takes them.
Argument Fetch(const Conversion& c, va_list* args)
{
    Argument a;
    a.width = c.width;
    a.precision = c.precision;
    if (c.widthStar) {
        const int width = va_arg(*args, int);
        a.leftAlign = width < 0;
        a.width = width == INT_MIN ? INT_MAX : (width < 0 ? -width : width);
    }
    if (c.precisionStar) {
        const int precision = va_arg(*args, int);
        a.precision = precision < 0 ? -1 : precision;
    }
    if (IsSigned(c.letter))
        a.value.i = FetchSigned(c.length, args);
    else if (IsUnsigned(c.letter))
        a.value.u = FetchUnsigned(c.length, args);
    else if (IsFloating(c.letter))
        a.value.d = va_arg(*args, double);
    else if (c.letter == 'c')
        a.value.i = va_arg(*args, int);
    else if (c.letter == 's' || c.letter == 'p')
        a.value.p = va_arg(*args, const void*);
    else if (c.letter == 'b') {
        a.value.p = va_arg(*args, const void*);
        a.length = va_arg(*args, u32);
    }
    return a;
}

template <typename T>
bool AppendPrintf(QELWipedString& out, const char* spec, T value)
{
    char small[128];
    const int n = std::snprintf(small, sizeof small, spec, value);
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return true;
    }
    const size_t old = out.size();
    out.resize(old + static_cast<size_t>(n) + 1);
    const int again = std::snprintf(out.data() + old, static_cast<size_t>(n) + 1, spec, value);
    out.resize(old + static_cast<size_t>(again < 0 ? 0 : again));
    return again == n;
}

// Formats one standard conversion alone with its own value. Integers go to
// the C library with the intmax_t modifier, so one spelling serves every
// length modifier.
bool Render(const Conversion& c, const Argument& a, QELWipedString& out)
{
    char spec[48];
    size_t n = 0;
    spec[n++] = '%';
    for (const char* f = c.flags; *f != 0; ++f)
        spec[n++] = *f;
    if (a.leftAlign)
        spec[n++] = '-';
    int written = 0;
    if (a.width >= 0)
        written = std::snprintf(spec + n, sizeof spec - n, "%d", a.width);
    n += static_cast<size_t>(written);
    if (a.precision >= 0)
        n += static_cast<size_t>(std::snprintf(spec + n, sizeof spec - n, ".%d", a.precision));
    if (IsSigned(c.letter) || IsUnsigned(c.letter))
        spec[n++] = 'j';
    spec[n++] = c.letter;
    spec[n] = 0;

    if (IsSigned(c.letter) || c.letter == 'c')
        return c.letter == 'c' ? AppendPrintf(out, spec, static_cast<int>(a.value.i))
                               : AppendPrintf(out, spec, a.value.i);
    if (IsUnsigned(c.letter))
        return AppendPrintf(out, spec, a.value.u);
    if (IsFloating(c.letter))
        return AppendPrintf(out, spec, a.value.d);
    if (c.letter == 's')
        return AppendPrintf(out, spec,
                            a.value.p != nullptr ? static_cast<const char*>(a.value.p) : "(null)");
    return AppendPrintf(out, spec, a.value.p);
}

class LogTextSink final : public QELFormatSink {
public:
    explicit LogTextSink(std::string& out) : mOut(out) {}
    QELError Text(std::string_view text) override
    {
        mOut.append(text);
        return kQELError_NoErr;
    }
    QELError Buffer(const u8* bytes, u32 length, bool grouped) override
    {
        if (grouped)
            QELRenderGroupedHex(mOut, bytes, length);
        else
            QELRenderEscapedBuffer(mOut, bytes, length);
        return kQELError_NoErr;
    }

private:
    std::string& mOut;
};

QELError Walk(const char* format, va_list* args, QELFormatSink* sink)
{
    if (format == nullptr || args == nullptr)
        return kQELError_BadParameters;
    // The formatted text may hold what a mail send formats (a login): it is
    // zeroed however the walk ends.
    QELWipedString pending;
    const QELWipeOnExit wipe(pending);
    const char* p = format;
    while (*p != 0) {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            if (sink != nullptr)
                pending.append(p);
            break;
        }
        if (sink != nullptr)
            pending.append(p, percent);
        Conversion c;
        if (!ParseConversion(percent + 1, c))
            return kQELError_Unknown;
        p = percent + 1 + c.size;
        if (c.letter == '%') {
            if (sink != nullptr)
                pending.push_back('%');
            continue;
        }
        const Argument a = Fetch(c, args);
        if (sink == nullptr)
            continue;
        if (c.letter != 'b') {
            if (!Render(c, a, pending))
                return kQELError_Unknown;
            continue;
        }
        if (!pending.empty()) {
            if (QELError err = sink->Text(pending); err != kQELError_NoErr)
                return err;
            pending.clear();
        }
        const bool grouped = c.flags[0] == '#';
        if (QELError err = sink->Buffer(static_cast<const u8*>(a.value.p), a.length, grouped);
            err != kQELError_NoErr)
            return err;
    }
    if (sink != nullptr && !pending.empty())
        return sink->Text(pending);
    return kQELError_NoErr;
}

} // namespace

QELError QELFormatWalk(const char* format, va_list* args, QELFormatSink& sink)
{
    try {
        return Walk(format, args, &sink);
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
}

QELError QELFormatLogText(std::string& out, const char* format, va_list* args)
{
    LogTextSink sink(out);
    return QELFormatWalk(format, args, sink);
}

QELError QELProxySkipFormattedArgs(const char* format, va_list* args)
{
    return Walk(format, args, nullptr);
}

void QELRenderEscapedBuffer(std::string& out, const u8* bytes, u32 length)
{
    if (bytes == nullptr) {
        if (length != 0)
            out.append("(null)");
        return;
    }
    out.reserve(out.size() + length);
    for (u32 i = 0; i < length; ++i) {
        const u8 byte = bytes[i];
        if (byte == '\\') {
            out.append("\\\\");
        } else if ((byte >= 0x09 && byte <= 0x0D) || (byte >= 0x20 && byte <= 0x7E)) {
            out.push_back(static_cast<char>(byte)); // C-locale isspace or isgraph, or a blank
        } else {
            const char escaped[4] = {'\\', 'x', kHexArray[byte >> 4], kHexArray[byte & 0x0F]};
            out.append(escaped, sizeof escaped);
        }
    }
}

void QELRenderGroupedHex(std::string& out, const u8* bytes, u32 length)
{
    if (bytes == nullptr) {
        if (length != 0)
            out.append("(null)");
        return;
    }
    for (u32 i = 0; i < length; ++i) {
        out.push_back(kHexArray[bytes[i] >> 4]);
        out.push_back(kHexArray[bytes[i] & 0x0F]);
        const u32 done = i + 1;
        if (done < length && done % 2 == 0) {
            out.push_back(' ');
            if (done % 4 == 0)
                out.push_back(' ');
        }
    }
}
