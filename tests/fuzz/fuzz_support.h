// What the fuzz targets share: an invariant check that aborts (so both
// libFuzzer and the standalone driver report it), one crypto-layer context
// for the whole run, MsgWorkOnly contexts of the started library, and the
// input in a buffer of its own.
#pragma once

#include "QELproxy.h"
#include "QELsdk.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qelfuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline QELContext* Context()
{
    static QELContext* context = [] {
        QELContext* made = nullptr;
        QELNewContext(kQELAPIVersion, &made);
        return made;
    }();
    return context;
}

// Starts the library (once per call; it stays started) and makes a
// MsgWorkOnly context whose events go to `handler`.
inline QELProxyContextRef NewMailContext(QELProxyEventHandlerProc handler)
{
    QELProxyContextRef made = nullptr;
    Check(QELProxyLibInit() == 0);
    Check(QELProxyNewContext(Context(), kQELProxyService_MsgWorkOnly, handler, nullptr, &made) == 0);
    return made;
}

// The input in an exact-size buffer of its own (at least one byte), so that
// ASan sees a read past its end and the target can check it came back
// unwritten; none for an input too long for a u32 length.
inline std::unique_ptr<u8[]> OwnCopy(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return nullptr;
    auto bytes = std::make_unique<u8[]>(size ? size : 1);
    if (size > 0)
        std::memcpy(bytes.get(), data, size);
    return bytes;
}

} // namespace qelfuzz
