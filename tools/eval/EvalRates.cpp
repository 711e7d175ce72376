/*
 * Turns counts and raw comparison scores into error rates with their uncertainty. ScoreSamples
 * sorts both score lists once, on construction, and its counting methods are binary searches that
 * depend on that order. The distinct scores become candidate thresholds, detCurve turns these into
 * points by ascending threshold, and equalErrorRate and fnmrAtFmr scan those points.
 */
#include "EvalRates.h"

#include <algorithm>
#include <numbers>
#include <cmath>
#include <limits>

namespace kvreval {
namespace {

constexpr double kZ95 = 1.959963984540054;

double share(int64_t k, int64_t n) { return n == 0 ? 0.0 : static_cast<double>(k) / static_cast<double>(n); }

}  // namespace

Proportion proportion(int64_t count, int64_t total) {
    Proportion p;
    p.count = count;
    p.total = total;
    if (total <= 0) return p;
    const double n = static_cast<double>(total);
    p.rate = share(count, total);
    // 0 of 100 gives [0, 0.03]; below three trials 3/n exceeds 1, hence the cap.
    if (count == 0) {
        p.ruleOfThree = true;
        p.low = 0;
        p.high = std::min(1.0, 3.0 / n);
        return p;
    }
    // Wilson's interval stays useful for small counts: 1 of 10 gives about [0.018, 0.404], not
    // symmetric around 0.1. The clamps below absorb rounding past 0 or 1.
    const double z2 = kZ95 * kZ95;
    const double centre = (p.rate + z2 / (2 * n)) / (1 + z2 / n);
    const double half = kZ95 / (1 + z2 / n) * std::sqrt(p.rate * (1 - p.rate) / n + z2 / (4 * n * n));
    p.low = std::max(0.0, centre - half);
    p.high = std::min(1.0, centre + half);
    return p;
}

ScoreSamples::ScoreSamples(std::vector<double> genuine, std::vector<double> impostor)
    : genuine_(std::move(genuine)), impostor_(std::move(impostor)) {
    std::sort(genuine_.begin(), genuine_.end());
    std::sort(impostor_.begin(), impostor_.end());
}

// lower_bound stops at the first score not below the threshold, so a score equal to it counts as
// accepted, matching impostorAtOrAbove.
int64_t ScoreSamples::genuineBelow(double threshold) const {
    return std::lower_bound(genuine_.begin(), genuine_.end(), threshold) - genuine_.begin();
}

int64_t ScoreSamples::impostorAtOrAbove(double threshold) const {
    return impostor_.end() - std::lower_bound(impostor_.begin(), impostor_.end(), threshold);
}

ErrorRates ScoreSamples::ratesAt(double threshold) const {
    return {proportion(genuineBelow(threshold), genuineCount()),
            proportion(impostorAtOrAbove(threshold), impostorCount())};
}

std::vector<double> ScoreSamples::candidateThresholds() const {
    std::vector<double> t;
    t.reserve(genuine_.size() + impostor_.size() + 1);
    std::merge(genuine_.begin(), genuine_.end(), impostor_.begin(), impostor_.end(), std::back_inserter(t));
    t.erase(std::unique(t.begin(), t.end()), t.end());
    // The smallest double above the top score refuses everything. With no scores at all, 1.0 keeps
    // the list non-empty, which equalErrorRate needs for its points.size() - 1.
    t.push_back(t.empty() ? 1.0 : std::nextafter(t.back(), std::numeric_limits<double>::infinity()));
    return t;
}

std::vector<DetPoint> ScoreSamples::detCurve() const {
    std::vector<DetPoint> points;
    for (double t : candidateThresholds())
        points.push_back({t, share(impostorAtOrAbove(t), impostorCount()), share(genuineBelow(t), genuineCount())});
    return points;
}

EqualErrorRate ScoreSamples::equalErrorRate() const {
    const std::vector<DetPoint> points = detCurve();
    // FMR falls and FNMR rises with the threshold.
    size_t t1 = 0;
    bool haveT1 = false;
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].fnmr <= points[i].fmr) {
            t1 = i;
            haveT1 = true;
        }
    size_t t2 = points.size() - 1;
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].fnmr >= points[i].fmr) {
            t2 = i;
            break;
        }
    EqualErrorRate e;
    const DetPoint& a = points[haveT1 ? t1 : t2];
    const DetPoint& b = points[t2];
    if (haveT1 && a.fnmr + a.fmr <= b.fnmr + b.fmr) {
        e.low = a.fnmr;
        e.high = a.fmr;
        e.threshold = a.threshold;
    } else {
        e.low = b.fmr;
        e.high = b.fnmr;
        e.threshold = b.threshold;
    }
    e.rate = (e.low + e.high) / 2;
    return e;
}

FnmrAtFmr ScoreSamples::fnmrAtFmr(double targetFmr) const {
    FnmrAtFmr r;
    r.targetFmr = targetFmr;
    // The small subtraction keeps a quotient that rounding left just above a whole number from
    // being raised by one; 0.001 needs 3000. The target must be positive.
    r.neededImpostors = static_cast<int64_t>(std::ceil(3.0 / targetFmr - 1e-9));
    if (impostorCount() < r.neededImpostors) return r;
    r.supported = true;
    // Thresholds ascend and FMR falls, so the first match also has the lowest FNMR. The final
    // point has FMR 0, so a positive target finds one.
    for (const DetPoint& p : detCurve()) {
        if (p.fmr <= targetFmr) {
            r.threshold = p.threshold;
            r.fmr = p.fmr;
            r.fnmr = proportion(genuineBelow(p.threshold), genuineCount());
            break;
        }
    }
    return r;
}

double normalDeviate(double p) {
    p = std::clamp(p, 1e-9, 1 - 1e-9);
    // Acklam's rational approximation, refined by one Newton step.
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01,  -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    double x;
    // The tails use a formula in sqrt(-2 ln p); the upper tail mirrors the lower one with the sign
    // flipped.
    if (p < 0.02425) {
        const double q = std::sqrt(-2 * std::log(p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    } else if (p > 1 - 0.02425) {
        const double q = std::sqrt(-2 * std::log(1 - p));
        x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    } else {
        const double q = p - 0.5, r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    // e is the normal distribution at x minus p, and u divides it by the density there. The
    // divisor in the return adds the second-order correction.
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(2 * std::numbers::pi) * std::exp(x * x / 2);
    return x - u / (1 + x * u / 2);
}

}  // namespace kvreval
