// The store digest that decides whether a kept template may be served: the
// same bytes give the same value however they are fed, and any change of a
// byte, of the length or of the seed gives another.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "template/OpenedTemplateCache.h"

namespace {

std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> b(n);
    uint32_t x = 12345;
    for (auto& v : b) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    return b;
}

TEST(StoreDigest, PiecesOfAnySizeGiveTheWholeDigest) {
    for (size_t n : {0u, 5u, 31u, 32u, 33u, 100u, 4099u}) {
        const std::vector<uint8_t> b = bytes(n);
        const uint64_t whole = kvr::storeDigest(b.data(), b.size(), 7);
        for (size_t piece : {1u, 7u, 32u, 33u, 1000u}) {
            kvr::StoreDigest d(7);
            for (size_t at = 0; at < n; at += piece) d.update(b.data() + at, std::min(piece, n - at));
            EXPECT_EQ(d.value(), whole) << n << " bytes in pieces of " << piece;
        }
    }
}

TEST(StoreDigest, AnyChangeGivesAnotherDigest) {
    const std::vector<uint8_t> b = bytes(4099);
    const uint64_t base = kvr::storeDigest(b.data(), b.size(), 7);
    EXPECT_NE(kvr::storeDigest(b.data(), b.size(), 8), base);
    EXPECT_NE(kvr::storeDigest(b.data(), b.size() - 1, 7), base);
    for (size_t at : {0u, 31u, 32u, 2050u, 4064u, 4098u}) {
        std::vector<uint8_t> c = b;
        c[at] ^= 1;
        EXPECT_NE(kvr::storeDigest(c.data(), c.size(), 7), base) << "byte " << at;
    }
    // The same bytes after a zero byte more are another store.
    std::vector<uint8_t> longer = b;
    longer.push_back(0);
    EXPECT_NE(kvr::storeDigest(longer.data(), longer.size(), 7), base);
}

}  // namespace
