// Reading key-object properties in tests: a failed read shows up as a test
// failure (numeric, boolean) or an empty text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "QELsdk.h"

namespace sdktest {

inline std::string DataProperty(QELKeyDBObj* obj, u32 property, QELError* error = nullptr)
{
    char buffer[512] = {};
    u32 length = 0;
    const QELError e = QELGetKeyDBObjDataProperty(obj, property, buffer, sizeof buffer, &length);
    if (error)
        *error = e;
    return e == kQELError_NoErr ? std::string(buffer) : std::string();
}

inline u32 Numeric(QELKeyDBObj* obj, u32 property)
{
    u32 value = 0xdead;
    EXPECT_EQ(QELGetKeyDBObjNumericProperty(obj, property, &value), kQELError_NoErr) << property;
    return value;
}

inline u8 Boolean(QELKeyDBObj* obj, u32 property)
{
    u8 value = 0xaa;
    EXPECT_EQ(QELGetKeyDBObjBooleanProperty(obj, property, &value), kQELError_NoErr) << property;
    return value;
}

} // namespace sdktest
