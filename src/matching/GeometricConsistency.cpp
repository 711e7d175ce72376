#include "matching/GeometricConsistency.h"

#include <algorithm>
#include <cmath>

namespace kvr {
namespace {

// A pair is a consistent neighbour once it took part in this many good
// quadrilaterals; a pair with fewer such neighbours has none.
constexpr int32_t kVotesNeeded = 2;
constexpr size_t kMinNeighbours = 3;
// A first guess of the verdicts one pair adds, to size the table once.
constexpr size_t kVerdictsPerPair = 64;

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

bool QuadrilateralVerdicts::packable(const Quadrilateral& q) {
    return q.index[0] >= 0 && q.index[3] < 0xFFFF;
}

uint64_t QuadrilateralVerdicts::pack(const Quadrilateral& q) {
    // Shifted by one so that no key is 0.
    uint64_t key = 0;
    for (int32_t v : q.index) key = (key << 16) | static_cast<uint64_t>(v + 1);
    return key;
}

size_t QuadrilateralVerdicts::slotOf(uint64_t key) const {
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    const size_t mask = keys_.size() - 1;
    size_t slot = static_cast<size_t>(h) & mask;
    while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & mask;
    return slot;
}

void QuadrilateralVerdicts::reserve(size_t count) {
    if (2 * count <= keys_.size()) return;
    size_t slots = 1024;
    while (slots < 2 * count) slots *= 2;
    resize(slots);
}

void QuadrilateralVerdicts::grow() { resize(keys_.empty() ? 1024 : 2 * keys_.size()); }

void QuadrilateralVerdicts::resize(size_t slots) {
    std::vector<uint64_t> oldKeys(slots, 0);
    std::vector<uint8_t> oldVerdicts(oldKeys.size(), 0);
    oldKeys.swap(keys_);
    oldVerdicts.swap(verdicts_);
    for (size_t i = 0; i < oldKeys.size(); ++i) {
        if (oldKeys[i] == 0) continue;
        const size_t slot = slotOf(oldKeys[i]);
        keys_[slot] = oldKeys[i];
        verdicts_[slot] = oldVerdicts[i];
    }
}

const bool* QuadrilateralVerdicts::find(const Quadrilateral& q) const {
    if (!packable(q)) {
        const auto it = others_.find(q);
        return it == others_.end() ? nullptr : &it->second;
    }
    if (keys_.empty()) return nullptr;
    const size_t slot = slotOf(pack(q));
    if (keys_[slot] == 0) return nullptr;
    static const bool kTrue = true, kFalse = false;
    return verdicts_[slot] ? &kTrue : &kFalse;
}

void QuadrilateralVerdicts::insert(const Quadrilateral& q, bool verdict) {
    if (!packable(q)) {
        others_.emplace(q, verdict);
        return;
    }
    if (2 * (used_ + 1) > keys_.size()) grow();
    const uint64_t key = pack(q);
    const size_t slot = slotOf(key);
    if (keys_[slot] != 0) return;  // already there: the first verdict stays
    keys_[slot] = key;
    verdicts_[slot] = verdict;
    ++used_;
}

namespace {

// One row of the quadrilateral test: the transform (null when its fit
// failed) must keep the axes' orientation and map pair p's probe keypoint
// close to its template keypoint.
bool rowHolds(const UBCMatcher& matcher, const FeatureSet& templateSide, const FeatureSet& probeSide,
              const AffineTransform* t, int32_t p) {
    if (t == nullptr) return false;
    // A transform that mirrors one axis is no placement of a finger.
    if ((t->m00 < 0) != (t->m11 < 0)) return false;
    const double tolerance = matcher.reprojTolerance;
    const double x = probeSide[p].x, y = probeSide[p].y;
    const double ex = templateSide[p].x - t->mapX(x, y);
    const double ey = templateSide[p].y - t->mapY(x, y);
    // Strict in x; the distance admits equality.
    if (!(std::fabs(ex) < tolerance)) return false;
    return !(std::sqrt(ex * ex + ey * ey) > tolerance);
}

// Transforms of the triangles that contain the centre pair, by the positions
// of their other two corners in the candidate list. A fit depends only on
// its three pairs, so caching a failure (which is refitted otherwise) gives
// the same verdicts.
class CentreTriangles {
public:
    CentreTriangles(const SimpleAffineTransformation& terms, int32_t centre, const std::vector<int32_t>& candidates)
        : terms_(terms), centre_(centre), candidates_(candidates), m_(candidates.size()), slot_(m_ * m_, kUnfitted) {
        transforms_.reserve(4 * m_);
    }

    const AffineTransform* get(size_t a, size_t b) {
        if (a > b) std::swap(a, b);
        int32_t& slot = slot_[a * m_ + b];
        if (slot == kUnfitted) {
            AffineTransform t;
            if (terms_.fitTriangle(centre_, candidates_[a], candidates_[b], t)) {
                slot = static_cast<int32_t>(transforms_.size());
                transforms_.push_back(t);
            } else {
                slot = kSingular;
            }
        }
        return slot >= 0 ? &transforms_[static_cast<size_t>(slot)] : nullptr;
    }

private:
    const SimpleAffineTransformation& terms_;
    int32_t centre_;
    const std::vector<int32_t>& candidates_;
    size_t m_;
    static constexpr int32_t kUnfitted = -1, kSingular = -2;
    std::vector<int32_t> slot_;  // index into transforms_, or one of the above
    std::vector<AffineTransform> transforms_;
};

}  // namespace

bool quadrilateralConsistent(const UBCMatcher& matcher, const FeatureSet& templateSide, const FeatureSet& probeSide,
                             const SimpleAffineTransformation& terms, const int32_t corners[4],
                             TriangleCache& cache) {
    for (const auto& row : kQuadrilateralRows) {
        const Triangle key(corners[row[0]], corners[row[1]], corners[row[2]]);
        auto it = cache.find(key);
        if (it == cache.end()) {
            AffineTransform fitted;
            // A failed fit is not cached.
            if (!terms.fitTriangle(key.index[0], key.index[1], key.index[2], fitted)) return false;
            it = cache.emplace(key, fitted).first;
        }
        if (!rowHolds(matcher, templateSide, probeSide, &it->second, corners[row[3]])) return false;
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
    CentreTriangles centreTriangles(terms, i, candidate);
    AffineTransform outer;

    // Combinations whose three candidates all have their votes already are
    // skipped; nextUnsaturated finds the next candidate still short of them.
    std::vector<uint8_t> saturated(m, 0);
    auto nextUnsaturated = [&](size_t from) {
        while (from < m && saturated[from]) ++from;
        return from;
    };
    size_t short_ = m;  // candidates still short of their votes
    auto vote = [&](size_t c) {
        if (++votes[c] == kVotesNeeded) {
            saturated[c] = 1;
            --short_;
        }
    };
    for (size_t c0 = 0; c0 < m && short_ > 0; ++c0) {
        for (size_t c1 = c0 + 1; c1 < m && short_ > 0; ++c1) {
            for (size_t c2 = c1 + 1; c2 < m; ++c2) {
                if (saturated[c0] && saturated[c1]) {
                    c2 = nextUnsaturated(c2);
                    if (c2 >= m) break;
                }
                const int32_t corners[4] = {i, candidate[c0], candidate[c1], candidate[c2]};
                // The verdict is all four rows holding, in whatever order:
                // {i,q1,q2} -> q3, {q2,q3,i} -> q1, {q3,i,q1} -> q2 use the
                // cached centre triangles and go first; only a quadrilateral
                // passing them is looked up, and tested on {q1,q2,q3} -> i.
                bool good = rowHolds(matcher, templateSide, probeSide, centreTriangles.get(c0, c1), corners[3]) &&
                            rowHolds(matcher, templateSide, probeSide, centreTriangles.get(c1, c2), corners[1]) &&
                            rowHolds(matcher, templateSide, probeSide, centreTriangles.get(c0, c2), corners[2]);
                if (good) {
                    const Quadrilateral key(corners[0], corners[1], corners[2], corners[3]);
                    if (const bool* known = verdicts.find(key)) {
                        good = *known;
                    } else {
                        good = rowHolds(matcher, templateSide, probeSide,
                                        terms.fitTriangle(corners[1], corners[2], corners[3], outer) ? &outer : nullptr,
                                        corners[0]);
                        verdicts.insert(key, good);
                    }
                }
                if (good) {
                    vote(c0);
                    vote(c1);
                    vote(c2);
                }
            }
        }
    }

    for (size_t j = 0; j < m; ++j)
        if (votes[j] >= kVotesNeeded) info.neighbours.push_back(candidate[j]);
    if (info.neighbours.size() < kMinNeighbours) {
        info.neighbours.clear();
        return;
    }
    std::sort(info.neighbours.begin(), info.neighbours.end());
}

namespace {

// Group growth over neighbour lists held as sorted vectors, with flags for
// the visited and group sets; `touched` lists the entries to clear later.
class GroupGrowth {
public:
    explicit GroupGrowth(const std::vector<LocalMatchInfo>& infos)
        : infos_(infos), visited_(infos.size(), 0), inGroup_(infos.size(), 0) {}

    bool valid(int32_t p) const { return p >= 0 && static_cast<size_t>(p) < infos_.size(); }
    bool isNeighbour(int32_t p, int32_t v) const {
        const auto& n = infos_[static_cast<size_t>(p)].neighbours;
        return std::binary_search(n.begin(), n.end(), v);
    }
    void markVisited(int32_t p) {
        visited_[static_cast<size_t>(p)] = 1;
        touched_.push_back(p);
    }
    void addToGroup(int32_t p) {
        if (!inGroup_[static_cast<size_t>(p)]) {
            inGroup_[static_cast<size_t>(p)] = 1;
            group_.push_back(p);
        }
    }

    // Grows from `index` in the order of the recursive definition: each
    // member found is grown from, ascending, before the next one.
    void grow(int32_t index) {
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

    // The group, ascending, and the visited pairs; then ready for the next seed.
    void take(std::vector<int32_t>& group, std::vector<int32_t>* visited) {
        std::sort(group_.begin(), group_.end());
        group.swap(group_);
        group_.clear();
        for (int32_t p : group) inGroup_[static_cast<size_t>(p)] = 0;
        for (int32_t p : touched_) visited_[static_cast<size_t>(p)] = 0;
        if (visited) visited->swap(touched_);
        touched_.clear();
    }

private:
    // One step of the definition, up to its recursive calls: false when there
    // is nothing to grow from, else the members to grow from, ascending.
    bool expand(int32_t p, std::vector<int32_t>& members) {
        if (!valid(p) || visited_[static_cast<size_t>(p)]) return false;
        markVisited(p);
        mutual_.clear();
        for (int32_t u : infos_[static_cast<size_t>(p)].neighbours)
            if (valid(u) && isNeighbour(u, p)) mutual_.push_back(u);
        if (mutual_.size() < kMinNeighbours) return false;
        members.clear();
        for (int32_t u : mutual_) {
            if (std::binary_search(members.begin(), members.end(), u)) continue;
            for (int32_t w : infos_[static_cast<size_t>(u)].neighbours) {
                if (std::binary_search(mutual_.begin(), mutual_.end(), w) && valid(w) && isNeighbour(w, u)) {
                    // Both are members of the mutual set, which is ascending;
                    // keep `members` ascending as a set.
                    members.insert(std::lower_bound(members.begin(), members.end(), u), u);
                    if (!std::binary_search(members.begin(), members.end(), w))
                        members.insert(std::lower_bound(members.begin(), members.end(), w), w);
                    break;
                }
            }
        }
        if (members.empty()) return false;
        for (int32_t g : members) addToGroup(g);
        return true;
    }

    const std::vector<LocalMatchInfo>& infos_;
    std::vector<uint8_t> visited_, inGroup_;
    std::vector<int32_t> touched_, group_, mutual_;
};

}  // namespace

void growGroup(const UBCMatcher&, const std::vector<LocalMatchInfo>& infos, int32_t index,
               std::set<int32_t>& visited, std::set<int32_t>& group) {
    GroupGrowth growth(infos);
    for (int32_t p : visited)
        if (growth.valid(p)) growth.markVisited(p);
    for (int32_t p : group)
        if (growth.valid(p)) growth.addToGroup(p);
    growth.grow(index);
    std::vector<int32_t> members, seen;
    growth.take(members, &seen);
    group.insert(members.begin(), members.end());
    visited.insert(seen.begin(), seen.end());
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
    verdicts.reserve(n * kVerdictsPerPair);
    for (size_t i = 0; i < n; ++i) {
        infos.emplace_back(static_cast<int32_t>(i));
        checkLocalConsistency(matcher, templateSide, probeSide, infos.back(), verdicts, terms, tree);
    }

    int32_t total = 0;
    std::vector<char> used(n, 0);
    GroupGrowth growth(infos);
    std::vector<int32_t> group;
    for (size_t i = 0; i < n; ++i) {
        if (used[i]) continue;
        growth.addToGroup(static_cast<int32_t>(i));
        growth.grow(static_cast<int32_t>(i));
        growth.take(group, nullptr);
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
