#include "core/text/byte_order.h"

#include <gtest/gtest.h>

TEST(ByteOrder, ReadsInTheChosenOrder)
{
    const u8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(QELEndianToUInt16(0, bytes), 0x0102u);
    EXPECT_EQ(QELEndianToUInt16(1, bytes), 0x0201u);
    EXPECT_EQ(QELEndianToUInt32(0, bytes), 0x01020304u);
    EXPECT_EQ(QELEndianToUInt32(1, bytes), 0x04030201u);
    EXPECT_EQ(QELEndianToUInt64(0, bytes), 0x0102030405060708ull);
    EXPECT_EQ(QELEndianToUInt64(1, bytes), 0x0807060504030201ull);
    EXPECT_EQ(QELStorageToUInt32(bytes), 0x04030201u);
    EXPECT_EQ(QELStorageToUInt64(bytes), 0x0807060504030201ull);
    EXPECT_EQ(QELStorageToUInt16(bytes), 0x0201u);
}

TEST(ByteOrder, WritesRoundTripAndHighBytesSurvive)
{
    for (int little : {0, 1}) {
        u8 out[8] = {};
        QELUInt64ToEndian(0xF1E2D3C4B5A69788ull, little, out);
        EXPECT_EQ(QELEndianToUInt64(little, out), 0xF1E2D3C4B5A69788ull);
        EXPECT_EQ(out[0], little ? 0x88 : 0xF1);
        QELUInt32ToEndian(0xDEADBEEFu, little, out);
        EXPECT_EQ(QELEndianToUInt32(little, out), 0xDEADBEEFu);
        QELUInt16ToEndian(0xBEEF, little, out);
        EXPECT_EQ(QELEndianToUInt16(little, out), 0xBEEFu);
    }
    u8 out[8] = {};
    QELUInt32ToStorage(0x01020304u, out);
    EXPECT_EQ(out[0], 4);
    QELUInt16ToStorage(0x0102, out);
    EXPECT_EQ(out[0], 2);
    QELUInt64ToStorage(1, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[7], 0);
}
