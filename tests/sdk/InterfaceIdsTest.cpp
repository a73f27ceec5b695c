// The interface ids as a host built apart sees them: sixteen bytes in memory.
#include "qz_interfaces.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Copies the id byte for byte, so the text shows how the fields lie in memory and not how they are
// written in source: on a little-endian machine 0x2B0DFC7E in data1 appears as "7E FC 0D 2B".
std::string memoryBytes(const orvo::QzGuid& id)
{
    unsigned char bytes[16];
    std::memcpy(bytes, &id, sizeof bytes);
    std::string text;
    for (unsigned char b : bytes) {
        char hex[4];
        // Only the first byte goes without a leading space. Three characters and the terminator
        // fill the four-byte buffer exactly.
        std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", b);
        text += hex;
    }
    return text;
}

TEST(InterfaceIds, HoldTheirBytesInMemoryOrder)
{
    const std::pair<const char*, const orvo::QzGuid&> ids[] = {
        {"00 00 00 00 00 00 00 C0 00 00 00 00 00 00 00 46", orvo::QZ_IID_UNKNOWN},
        {"7E FC 0D 2B 39 A5 CD 49 B7 2D 32 FF 9D F0 D9 E4", orvo::QZ_IID_PLUGIN},
        {"E8 E3 07 1E 18 81 7F 45 A6 3C D4 F2 82 A0 F5 19", orvo::QZ_IID_PLUGIN2},
        {"02 10 47 0B 27 56 46 4D 98 4E C0 DC 79 D0 AD 35", orvo::QZ_IID_LEGACY_INITIALIZATION},
        {"B7 04 79 9A 7F 7F 61 4D B5 58 C1 A6 69 5B B6 38", orvo::QZ_IID_FACTORY},
        {"EE D2 C3 91 01 C7 35 4F 91 A6 09 4D C7 E0 59 76", orvo::QZ_IID_FACTORY2},
        {"2F 53 1B 4F 46 3C 27 49 A4 98 61 48 67 42 5B E7", orvo::QZ_IID_HOST},
        {"26 D4 CC 87 D7 71 4E 41 A9 A6 5A DC A8 1C 74 20", orvo::QZ_IID_PROCESSOR_HOST},
    };
    for (const auto& [bytes, id] : ids)
        EXPECT_EQ(memoryBytes(id), bytes);
}

TEST(InterfaceIds, EqualOnlyWhenAllFieldsAre)
{
    // Values 0 to 2 pick data1 to data3 and 3 to 10 pick the eight bytes of data4. One bit is
    // flipped at a time, so a comparison that skips any field would fail here.
    for (int field = 0; field < 11; ++field) {
        SCOPED_TRACE(field);
        orvo::QzGuid other = orvo::QZ_IID_PLUGIN2;
        if (field == 0)
            other.data1 ^= 0x80000000u;
        else if (field == 1)
            other.data2 ^= 1;
        else if (field == 2)
            other.data3 ^= 0x8000;
        else
            other.data4[field - 3] ^= 1;
        EXPECT_FALSE(other == orvo::QZ_IID_PLUGIN2);
    }
    EXPECT_TRUE(orvo::QzGuid(orvo::QZ_IID_PLUGIN2) == orvo::QZ_IID_PLUGIN2);
}

} // namespace
