// The large-copy helper: every size around its piece length, at every distance that it
// copies in pieces and at some that it does not, gives the bytes memcpy gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Ostel/CopyBytes.h"

namespace {

TEST(CopyBytes, EqualsMemcpyAtEveryDistanceAndSize) {
    std::mt19937 rng(7);
    std::vector<uint8_t> src(3 * 4096 + 64);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> dst(src.size() + 8192);
    const size_t sizes[] = {0, 1, 2047, 2048, 2049, 4095, 4096, 4097, 6145, 3 * 4096};
    for (size_t distance = 0; distance < 40; ++distance) {
        // The destination lies `distance` bytes past the source modulo a page.
        const uintptr_t s = reinterpret_cast<uintptr_t>(src.data()) & 4095;
        const uintptr_t d = reinterpret_cast<uintptr_t>(dst.data()) & 4095;
        uint8_t* to = dst.data() + ((s + distance + 4096 - d) & 4095);
        for (size_t n : sizes) {
            std::fill(dst.begin(), dst.end(), 0xEE);
            Kavro::CopyBytes(to, src.data(), n);
            ASSERT_TRUE(std::equal(src.begin(), src.begin() + static_cast<long>(n), to)) << distance << " " << n;
            ASSERT_EQ(to[n], 0xEE) << distance << " " << n;  // nothing past the end
        }
    }
}

}  // namespace
