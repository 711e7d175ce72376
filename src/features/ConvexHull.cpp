#include "features/ConvexHull.h"

#include <algorithm>
#include <cstdlib>

namespace kvr {
namespace {

// 32-bit product with two's-complement wrap-around, without signed overflow.
int32_t mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

bool ConvexHull::build(const FeatureSet& points) {
    if (points.size() < 3) return false;
    return buildSorted(points);
}

bool ConvexHull::buildSorted(const FeatureSet& points) {
    // The chain runs on positions alone, in the order of a stable sort of the
    // records by position (equal positions by record index), and takes the
    // records of its vertices at the end: moving whole records (descriptors
    // and all) through the sort was most of the cost.
    const size_t n = points.size();
    order_.resize(n);
    for (size_t i = 0; i < n; ++i)
        order_[i] = {static_cast<int32_t>(points[i].x), static_cast<int32_t>(points[i].y), static_cast<uint32_t>(i)};
    std::sort(order_.begin(), order_.end(), [](const Position& a, const Position& b) {
        return a.y < b.y || (a.y == b.y && (a.x < b.x || (a.x == b.x && a.index < b.index)));
    });
    // Differences in 32 bits, products and their difference in 64 bits.
    const auto cross = [](const Position& a, const Position& b, const Position& p) {
        const int32_t bx = b.x - a.x, by = b.y - a.y, px = p.x - a.x, py = p.y - a.y;
        return static_cast<int64_t>(bx) * py - static_cast<int64_t>(by) * px;
    };
    chain_.resize(2 * n);
    size_t k = 0;
    for (const Position& p : order_) {
        minX = std::min<int32_t>(minX, p.x);
        minY = std::min<int32_t>(minY, p.y);
        maxX = std::max<int32_t>(maxX, p.x);
        maxY = std::max<int32_t>(maxY, p.y);
        while (k >= 2 && cross(chain_[k - 2], chain_[k - 1], p) <= 0) --k;
        chain_[k++] = p;
    }
    const size_t t = k + 1;
    for (size_t i = n - 1; i-- > 0;) {
        const Position& p = order_[i];
        while (k >= t && cross(chain_[k - 2], chain_[k - 1], p) <= 0) --k;
        chain_[k++] = p;
    }
    if (k > 1) {
        vertices_.resize(k);
        for (size_t i = 0; i < k; ++i) vertices_[i] = points[chain_[i].index];
        return true;
    }
    vertices_.clear();
    return false;
}

int32_t ConvexHull::area() const {
    const size_t v = vertices_.size();
    if (v < 3) return 0;
    int64_t s = 0;
    for (size_t i = 0; i + 1 < v; ++i) {
        const KeypointRecord& a = vertices_[i];
        const KeypointRecord& b = vertices_[i + 1];
        s += static_cast<int64_t>(mul32(a.x, b.y)) - static_cast<int64_t>(mul32(b.x, a.y));
    }
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)));
    return static_cast<int32_t>(std::llabs(static_cast<long long>(low)) / 2);
}

int32_t ConvexHull::contains(int32_t px, int32_t py) const {
    if (vertices_.size() < 3 || px < minX || px > maxX || py < minY || py > maxY) return 0;
    int32_t inside = 0;
    const KeypointRecord* prev = &vertices_.back();
    for (const KeypointRecord& cur : vertices_) {
        if (cur.x == px && cur.y == py) return 2;
        const KeypointRecord& l = cur.x <= prev->x ? cur : *prev;
        const KeypointRecord& r = cur.x <= prev->x ? *prev : cur;
        // Half-open straddle test on x, then the side of the edge, with a
        // vertical ray toward larger y.
        if ((cur.x < px) == (px <= prev->x) &&
            mul32(r.x - l.x, py - l.y) < mul32(r.y - l.y, px - l.x))
            inside ^= 1;
        prev = &cur;
    }
    return inside;
}

}  // namespace kvr
