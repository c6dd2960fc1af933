// Helpers of the captured-login tests: Base64 text of some bytes, a record
// freed at the end of its scope, and a field of it as a string.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "QELproxy.h"
#include "mail/codec/base64.h"

namespace mailtest {

inline std::string Base64(const std::string& bytes)
{
    char* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailBase64Encode(reinterpret_cast<const u8*>(bytes.data()),
                                  static_cast<u32>(bytes.size()), 0, &text, &length),
              kQELError_NoErr);
    std::string result(text, length);
    std::free(text);
    return result;
}

inline const u8* Bytes(const std::string& text)
{
    return reinterpret_cast<const u8*>(text.data());
}

// The field's bytes; "<null>" for a null pointer (whose length must be 0).
inline std::string Field(const u8* bytes, u32 length)
{
    if (bytes == nullptr) {
        EXPECT_EQ(length, 0u);
        return "<null>";
    }
    EXPECT_EQ(bytes[length], 0) << "no NUL after the field";
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// A record freed with the mechanism it was last set for.
class CapturedLogin {
public:
    CapturedLogin() = default;
    ~CapturedLogin() { Free(); }
    CapturedLogin(const CapturedLogin&) = delete;
    CapturedLogin& operator=(const CapturedLogin&) = delete;

    QELProxyIMAP4AuthenticationData* For(u8 mechanism)
    {
        Free();
        fMechanism = mechanism;
        return &fData;
    }
    void Free() { QELProxyMailFreeAuthenticationData(fMechanism, &fData); }
    QELProxyIMAP4AuthenticationData& operator*() { return fData; }
    QELProxyIMAP4AuthenticationData* operator->() { return &fData; }

private:
    QELProxyIMAP4AuthenticationData fData{};
    u8 fMechanism = 0;
};

} // namespace mailtest
