#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "platform/unknown.h"

namespace {

// Abstract, and not to be deleted through: an identity ends by its own Release.
static_assert(std::is_abstract_v<IUnknown> && !std::is_destructible_v<IUnknown>);
static_assert(IsEqualGUID(IID_IDropTarget, IID_IDropTarget) && !IsEqualGUID(IID_IUnknown, IID_IDropTarget));

// An identifier is compared over all 16 bytes: changing any one of them makes it another.
TEST(PlatformGuid, EveryByteTakesPartInEquality) {
    for (const IID* base : {&IID_IUnknown, &IID_IDropTarget}) {
        unsigned char bytes[sizeof(GUID)];
        std::memcpy(bytes, base, sizeof bytes);
        for (size_t i = 0; i < sizeof bytes; ++i) {
            SCOPED_TRACE("byte " + std::to_string(i));
            unsigned char changed[sizeof(GUID)];
            std::memcpy(changed, bytes, sizeof changed);
            changed[i] ^= 0x01;
            GUID other;
            std::memcpy(&other, changed, sizeof other);
            EXPECT_FALSE(IsEqualGUID(*base, other));
            EXPECT_FALSE(other == *base);
            EXPECT_TRUE(other != *base);
        }
        GUID copy;
        std::memcpy(&copy, bytes, sizeof copy);
        EXPECT_TRUE(IsEqualGUID(copy, *base));
        EXPECT_TRUE(copy == *base);
    }
    EXPECT_FALSE(IID_IUnknown == IID_IDropTarget);
}

// The fields lie where the 16-byte layout puts them, so the well-known identifiers have their
// well-known bytes (Data1 to Data3 in the machine's byte order).
TEST(PlatformGuid, LayoutAndWellKnownIdentifiers) {
    EXPECT_EQ(offsetof(GUID, Data1), 0u);
    EXPECT_EQ(offsetof(GUID, Data2), 4u);
    EXPECT_EQ(offsetof(GUID, Data3), 6u);
    EXPECT_EQ(offsetof(GUID, Data4), 8u);
    EXPECT_TRUE(std::is_trivially_copyable_v<GUID>);

    struct Known {
        const IID* iid;
        unsigned char bytes[16];
    } known[] = {
        {&IID_IUnknown, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
        {&IID_IDropTarget, {0x22, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
    };
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the byte images below are little-endian";
    for (const Known& k : known)
        EXPECT_EQ(std::memcmp(k.iid, k.bytes, 16), 0);
}

} // namespace
