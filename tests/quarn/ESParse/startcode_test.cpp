// The shared start-code search against a byte-by-byte reference on buffers dense in the
// bytes that make and break start codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Ostel/StartCode.h"

namespace {

size_t Reference(const std::vector<uint8_t>& b, size_t from) {
    for (size_t i = from; i + 3 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
    return b.size();
}

TEST(StartCodeSearch, EveryCodeFoundInOrderFromEveryStart) {
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        // Up to ten 16-byte blocks, so that codes fall on and across every block edge.
        std::vector<uint8_t> b(rng() % 160);
        for (auto& v : b) {
            const uint32_t r = rng() % 8;
            v = r < 4 ? 0 : r < 6 ? 1 : static_cast<uint8_t>(rng());
        }
        for (size_t from = 0; from <= b.size() + 1; ++from) {
            const size_t want = from >= b.size() ? b.size() : Reference(b, from);
            ASSERT_EQ(Kavro::NextStartCode(b.data(), b.size(), from), want) << "round " << round << " from " << from;
        }
        // The loop idiom visits exactly the reference's codes.
        std::vector<uint32_t> seen;
        const uint32_t n = static_cast<uint32_t>(b.size());
        for (uint32_t i = Kavro::NextCode(b.data(), n, 0u); i + 3 <= n; i = Kavro::NextCode(b.data(), n, i + 1))
            seen.push_back(i);
        std::vector<uint32_t> want;
        for (size_t i = Reference(b, 0); i < b.size(); i = Reference(b, i + 1)) want.push_back(static_cast<uint32_t>(i));
        ASSERT_EQ(seen, want) << "round " << round;
    }
}

// The 4-byte code 00 00 00 01 from every start, against a byte-by-byte reference.
TEST(StartCodeSearch, LongCodesFoundFromEveryStart) {
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> b(rng() % 64);
        for (auto& v : b) v = rng() % 3 == 0 ? 1 : rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : 0;
        for (size_t from = 0; from <= b.size() + 1; ++from) {
            size_t want = b.size();
            for (size_t i = from; i + 4 <= b.size(); ++i) {
                if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) {
                    want = i;
                    break;
                }
            }
            ASSERT_EQ(Kavro::NextLongStartCode(b.data(), b.size(), from), want) << "round " << round << " from " << from;
        }
    }
}

TEST(StartCodeSearch, EdgesOfTheBuffer) {
    const uint8_t codeOnly[] = {0, 0, 1};
    EXPECT_EQ(Kavro::FindStartCode(codeOnly, 3), 0u);
    EXPECT_EQ(Kavro::FindStartCode(codeOnly, 2), 2u);  // cut short: none
    EXPECT_EQ(Kavro::FindStartCode(nullptr, 5), 5u);
    const uint8_t fourByte[] = {9, 0, 0, 0, 1, 0x65};
    EXPECT_EQ(Kavro::FindStartCode(fourByte, sizeof fourByte), 2u);
    const uint8_t oneFirst[] = {1, 0, 1, 0, 0, 1};  // a 01 that cannot close a code
    EXPECT_EQ(Kavro::FindStartCode(oneFirst, sizeof oneFirst), 3u);
    // A negative or empty length finds nothing and ends a signed loop at once.
    EXPECT_EQ(Kavro::NextCode(fourByte, -4, 0), 0);
    EXPECT_EQ(Kavro::NextCode(fourByte, 6, 7), 6);
}

}  // namespace
