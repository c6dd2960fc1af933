// Small helpers shared by the files of the mail tree.
#pragma once

#include "QELerrors.h"
#include "QELtypes.h"
#include "core/buffers/iovec.h"
#include "mail/tree/mail_bytes.h"

#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace qelmail {

// Runs `work`, turning an allocation failure of the standard library into
// -11999.
template <class F>
QELError Guard(F&& work) noexcept
{
    try {
        return work();
    } catch (const std::exception&) {
        return kQELError_OutOfMemory;
    }
}

inline QELError AppendRange(QELMailBytes& bytes, const u8* start, const u8* end)
{
    return end > start ? QELIOVecAppendData(bytes.get(), start, static_cast<u32>(end - start),
                                            kQELIOVecReference)
                       : 0;
}

inline QELError AppendText(QELMailBytes& bytes, std::string_view text)
{
    return text.empty() ? 0 : QELIOVecAppendDataCopy(bytes.get(), text.data(), static_cast<u32>(text.size()), 1);
}

// Appends the segments of `bytes` to `out` as references.
inline QELError AppendRefs(QELIOVec* out, const QELMailBytes& bytes)
{
    return QELIOVecAppendIOVecCopy(out, bytes.get(), 0);
}

// Replaces the bytes by references to a constant text.
inline QELError SetConstant(QELMailBytes& bytes, const char* text)
{
    bytes.Clear();
    return QELIOVecAppendData(bytes.get(), text, static_cast<u32>(std::strlen(text)), kQELIOVecReference);
}

inline bool CaseEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

inline bool CaseStartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && CaseEqual(text.substr(0, prefix.size()), prefix);
}

// The flat bytes of a vector as a string.
inline std::string Flat(const QELMailBytes& bytes)
{
    std::string out;
    const QELIOVec* v = bytes.get();
    for (u32 i = 0; i < v->count; ++i)
        out.append(reinterpret_cast<const char*>(v->items[i].data), v->items[i].length);
    return out;
}

} // namespace qelmail
