#include "matching/GeometricConsistency.h"

#include <algorithm>
#include <cmath>

namespace kvr {
namespace {

// A pair is a consistent neighbour once it took part in this many good
// quadrilaterals; a pair with fewer such neighbours has none.
constexpr int32_t kVotesNeeded = 2;
constexpr size_t kMinNeighbours = 3;

// The rows of the quadrilateral test: three corners define a transform, the
// fourth must agree with it.
constexpr int kQuadrilateralRows[4][4] = {{0, 1, 2, 3}, {2, 3, 0, 1}, {1, 2, 3, 0}, {3, 0, 1, 2}};

// Sums in 32-bit two's complement, as the stored terms are 32-bit.
int32_t sum3(const std::vector<int32_t>& v, int32_t a, int32_t b, int32_t c) {
    const uint32_t s = static_cast<uint32_t>(v[a]) + static_cast<uint32_t>(v[b]) + static_cast<uint32_t>(v[c]);
    return static_cast<int32_t>(s);
}

void sort3(int32_t* v) {
    if (v[0] > v[1]) std::swap(v[0], v[1]);
    if (v[1] > v[2]) std::swap(v[1], v[2]);
    if (v[0] > v[1]) std::swap(v[0], v[1]);
}

bool contains(const std::set<int32_t>& s, int32_t v) { return s.find(v) != s.end(); }

}  // namespace

bool SimpleAffineTransformation::prepare(const FeatureSet& templateSide, const FeatureSet& probeSide) {
    const size_t n = templateSide.size();
    if (n < 3 || probeSide.size() != n) return false;
    for (std::vector<int32_t>* v : {&sx, &sy, &sxsx, &sysx, &sysy, &tx, &ty, &txsx, &tysx, &txsy, &tysy}) v->resize(n);
    for (size_t k = 0; k < n; ++k) {
        const int32_t px = probeSide[k].x, py = probeSide[k].y;
        const int32_t qx = templateSide[k].x, qy = templateSide[k].y;
        sx[k] = px;
        sy[k] = py;
        sxsx[k] = px * px;
        sysx[k] = py * px;
        sysy[k] = py * py;
        tx[k] = qx;
        ty[k] = qy;
        txsx[k] = qx * px;
        tysx[k] = qy * px;
        txsy[k] = qx * py;
        tysy[k] = qy * py;
    }
    return true;
}

bool SimpleAffineTransformation::fitTriangle(int32_t a, int32_t b, int32_t c, AffineTransform& out) const {
    NormalEquations e;
    const double sxy = sum3(sysx, a, b, c), ssx = sum3(sx, a, b, c), ssy = sum3(sy, a, b, c);
    e.n[0][0] = sum3(sxsx, a, b, c);
    e.n[0][1] = sxy;
    e.n[0][2] = ssx;
    e.n[1][0] = sxy;
    e.n[1][1] = sum3(sysy, a, b, c);
    e.n[1][2] = ssy;
    e.n[2][0] = ssx;
    e.n[2][1] = ssy;
    e.n[2][2] = 3.0;
    e.bx[0] = sum3(txsx, a, b, c);
    e.bx[1] = sum3(txsy, a, b, c);
    e.bx[2] = sum3(tx, a, b, c);
    e.by[0] = sum3(tysx, a, b, c);
    e.by[1] = sum3(tysy, a, b, c);
    e.by[2] = sum3(ty, a, b, c);
    return out.fit(e);
}

Triangle::Triangle(int32_t a, int32_t b, int32_t c) : index{a, b, c} { sort3(index); }

bool Triangle::operator<(const Triangle& o) const {
    return std::lexicographical_compare(index, index + 3, o.index, o.index + 3);
}
bool Triangle::operator==(const Triangle& o) const { return std::equal(index, index + 3, o.index); }

Quadrilateral::Quadrilateral(int32_t a, int32_t b, int32_t c, int32_t d) : index{a, b, c, d} {
    std::sort(index, index + 4);
}

bool Quadrilateral::operator<(const Quadrilateral& o) const {
    return std::lexicographical_compare(index, index + 4, o.index, o.index + 4);
}
bool Quadrilateral::operator==(const Quadrilateral& o) const { return std::equal(index, index + 4, o.index); }

size_t QuadrilateralHash::operator()(const Quadrilateral& q) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int32_t v : q.index) {
        h ^= static_cast<uint32_t>(v);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    return static_cast<size_t>(h);
}

bool quadrilateralConsistent(const UBCMatcher& matcher, const FeatureSet& templateSide, const FeatureSet& probeSide,
                             const SimpleAffineTransformation& terms, const int32_t corners[4],
                             TriangleCache& cache) {
    const double tolerance = matcher.reprojTolerance;
    for (const auto& row : kQuadrilateralRows) {
        const Triangle key(corners[row[0]], corners[row[1]], corners[row[2]]);
        auto it = cache.find(key);
        if (it == cache.end()) {
            AffineTransform fitted;
            // A failed fit is not cached.
            if (!terms.fitTriangle(key.index[0], key.index[1], key.index[2], fitted)) return false;
            it = cache.emplace(key, fitted).first;
        }
        const AffineTransform& t = it->second;
        // A transform that mirrors one axis is no placement of a finger.
        if ((t.m00 < 0) != (t.m11 < 0)) return false;
        const int32_t p = corners[row[3]];
        const double x = probeSide[p].x, y = probeSide[p].y;
        const double ex = templateSide[p].x - t.mapX(x, y);
        const double ey = templateSide[p].y - t.mapY(x, y);
        // Strict in x; the distance admits equality.
        if (!(std::fabs(ex) < tolerance)) return false;
        if (std::sqrt(ex * ex + ey * ey) > tolerance) return false;
    }
    return true;
}

void checkLocalConsistency(const UBCMatcher& matcher, const FeatureSet& templateSide, const FeatureSet& probeSide,
                           LocalMatchInfo& info, QuadrilateralVerdicts& verdicts,
                           const SimpleAffineTransformation& terms, const KeypointIndex& tree) {
    info.neighbours.clear();
    const int32_t i = info.index;
    const size_t n = templateSide.size();
    if (i < 0 || static_cast<size_t>(i) >= n || probeSide.size() != n || matcher.neighbourhoodSize < 1) return;

    // The first answer is taken to be pair i itself and dropped, whichever
    // pair it is (two pairs can share a template keypoint).
    std::vector<IndexDistance> answers;
    tree.nearest(templateSide[i].x, templateSide[i].y, static_cast<size_t>(matcher.neighbourhoodSize) + 1, answers);
    if (answers.empty()) return;
    answers.erase(answers.begin());

    // Distance-ratio filter: a neighbour whose probe-side distance differs too
    // much in scale from its template-side distance is dropped. The nearest
    // candidate is never tested.
    const KeypointRecord& probeI = probeSide[i];
    for (size_t j = answers.size(); j-- > 1;) {
        const KeypointRecord& probeJ = probeSide[answers[j].first];
        const int32_t dx = probeJ.x - probeI.x, dy = probeJ.y - probeI.y;
        const double dT = std::sqrt(static_cast<double>(answers[j].second));
        const double dP = std::sqrt(static_cast<double>(dx * dx + dy * dy));
        // Both distances 0 give NaN, and the candidate stays.
        if (std::fabs(std::log(dT) - std::log(dP)) >= matcher.maxLogScaleDiff) answers.erase(answers.begin() + j);
    }
    const size_t m = answers.size();
    if (m < 3) return;

    std::vector<int32_t> candidate(m);
    for (size_t j = 0; j < m; ++j) candidate[j] = static_cast<int32_t>(answers[j].first);
    std::vector<int32_t> votes(m, 0);
    TriangleCache triangles;

    for (size_t c0 = 0; c0 < m; ++c0) {
        for (size_t c1 = c0 + 1; c1 < m; ++c1) {
            for (size_t c2 = c1 + 1; c2 < m; ++c2) {
                if (votes[c0] >= kVotesNeeded && votes[c1] >= kVotesNeeded && votes[c2] >= kVotesNeeded) continue;
                const int32_t corners[4] = {i, candidate[c0], candidate[c1], candidate[c2]};
                const Quadrilateral key(corners[0], corners[1], corners[2], corners[3]);
                auto it = verdicts.find(key);
                bool good;
                if (it != verdicts.end()) {
                    good = it->second;
                } else {
                    good = quadrilateralConsistent(matcher, templateSide, probeSide, terms, corners, triangles);
                    verdicts.emplace(key, good);
                }
                if (good) {
                    ++votes[c0];
                    ++votes[c1];
                    ++votes[c2];
                }
            }
        }
    }

    for (size_t j = 0; j < m; ++j)
        if (votes[j] >= kVotesNeeded) info.neighbours.insert(candidate[j]);
    if (info.neighbours.size() < kMinNeighbours) info.neighbours.clear();
}

void growGroup(const UBCMatcher&, const std::vector<LocalMatchInfo>& infos, int32_t index,
               std::set<int32_t>& visited, std::set<int32_t>& group) {
    const int32_t n = static_cast<int32_t>(infos.size());
    auto valid = [n](int32_t p) { return p >= 0 && p < n; };
    auto neighboursOf = [&](int32_t p) -> const std::set<int32_t>& { return infos[p].neighbours; };

    // One step of the recursive definition, up to (not including) the
    // recursive calls: false when there is nothing to recurse into, else the
    // members to grow from, ascending.
    auto expand = [&](int32_t p, std::vector<int32_t>& members) {
        if (!valid(p) || !visited.insert(p).second) return false;
        const std::set<int32_t>& np = neighboursOf(p);
        std::vector<int32_t> mutual;
        for (int32_t u : np)
            if (valid(u) && contains(neighboursOf(u), p)) mutual.push_back(u);
        if (mutual.size() < kMinNeighbours) return false;
        std::set<int32_t> closing;
        for (int32_t u : mutual) {
            if (contains(closing, u)) continue;
            for (int32_t w : neighboursOf(u)) {
                if (std::binary_search(mutual.begin(), mutual.end(), w) && contains(neighboursOf(w), u)) {
                    closing.insert(u);
                    closing.insert(w);
                    break;
                }
            }
        }
        if (closing.empty()) return false;
        group.insert(closing.begin(), closing.end());
        members.assign(closing.begin(), closing.end());
        return true;
    };

    // The recursion, unrolled: each frame holds the members still to grow.
    struct Frame {
        std::vector<int32_t> members;
        size_t next = 0;
    };
    std::vector<Frame> stack(1);
    if (!expand(index, stack.back().members)) return;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.members.size()) {
            stack.pop_back();
            continue;
        }
        const int32_t member = top.members[top.next++];
        Frame child;
        if (expand(member, child.members)) stack.push_back(std::move(child));
    }
}

int32_t findConsistentGroups(const UBCMatcher& matcher, FeatureSet& templateSide, FeatureSet& probeSide,
                             FeatureSet& probeRest, std::vector<PairedKeypoints>& groups) {
    SimpleAffineTransformation terms;
    if (!terms.prepare(templateSide, probeSide)) return 0;
    const size_t n = templateSide.size();

    const KeypointIndex tree(templateSide);
    std::vector<LocalMatchInfo> infos;
    infos.reserve(n);
    QuadrilateralVerdicts verdicts;
    for (size_t i = 0; i < n; ++i) {
        infos.emplace_back(static_cast<int32_t>(i));
        checkLocalConsistency(matcher, templateSide, probeSide, infos.back(), verdicts, terms, tree);
    }

    int32_t total = 0;
    std::vector<char> used(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (used[i]) continue;
        std::set<int32_t> group{static_cast<int32_t>(i)};
        std::set<int32_t> visited;
        growGroup(matcher, infos, static_cast<int32_t>(i), visited, group);
        if (static_cast<int64_t>(group.size()) < matcher.minGroupSize) continue;
        total += static_cast<int32_t>(group.size());
        PairedKeypoints paired;
        paired.templateSide.reserve(group.size());
        paired.probeSide.reserve(group.size());
        for (int32_t member : group) {
            used[member] = 1;
            paired.templateSide.push_back(templateSide[member]);
            paired.probeSide.push_back(probeSide[member]);
        }
        groups.push_back(std::move(paired));
    }

    probeRest.clear();
    for (size_t i = n; i-- > 0;)
        if (!used[i]) probeRest.push_back(probeSide[i]);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!used[i]) continue;
        templateSide[kept] = templateSide[i];
        probeSide[kept] = probeSide[i];
        ++kept;
    }
    templateSide.resize(kept);
    probeSide.resize(kept);
    return total;
}

}  // namespace kvr
