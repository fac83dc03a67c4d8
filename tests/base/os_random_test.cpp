/*
 * Checks what happens when the system's random source refuses: the plain fill and the uuid report
 * an error, while fill_unrepeated still yields bytes that differ from draw to draw. A scoped
 * object swaps in the refusing source.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

#include "base/os_random.hpp"
#include "base/uuid.hpp"

using namespace tovik;

namespace {

Result<void> refused_source(std::span<std::uint8_t>) { return fail("refused"); }

}  // namespace

TEST(OsRandom, UnrepeatedBytesWhenTheSourceIsRefused) {
    ScopedOsRandomSource refused(&refused_source);
    std::array<std::uint8_t, 4> bytes{};
    ASSERT_FALSE(fill_from_os_random(bytes));
    // Every draw differs from the others, for every length, also one that is
    // not a whole number of words.
    std::set<std::array<std::uint8_t, 8>> words;
    std::set<std::array<std::uint8_t, 13>> longer;
    for (int i = 0; i < 1000; ++i) {
        std::array<std::uint8_t, 8> word{};
        fill_unrepeated(word);
        // insert reports false for an element already in the set, so one repeat among the 1000
        // draws fails.
        EXPECT_TRUE(words.insert(word).second);
        std::array<std::uint8_t, 13> bytes{};
        fill_unrepeated(bytes);
        EXPECT_TRUE(longer.insert(bytes).second);
    }
}

TEST(OsRandom, NoUuidWithoutTheSystemsRandomSource) {
    {
        ScopedOsRandomSource refused(&refused_source);
        const auto uuid = new_uuid_v4();
        ASSERT_FALSE(uuid);
        EXPECT_EQ(uuid.error().chain(), "无法取得系统随机数，不能生成 uuid");
    }
    // The refusing source went out of scope above.
    EXPECT_TRUE(new_uuid_v4());
}
