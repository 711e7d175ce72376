/*
 * Draws an evaluation's results as two pictures: error rates on normal-deviate axes, and a grid of
 * score histograms. Both open a Canvas, map values to pixels through a PlotArea, draw from back to
 * front and end with finish, which also delivers the error of a canvas that could not be opened.
 * Colour tells level and profile, dash and marker shape tell the model. Cairo's colour, dash, line
 * width and path persist between calls, so much of the order here serves to set or clear them in
 * time.
 */
#include "EvalPlots.h"

#include <algorithm>
#include <numbers>
#include <cmath>
#include <cstdio>
#include <functional>

#include "Canvas.h"
#include "EvalReport.h"

namespace kvreval {
namespace {

const Colour kInk{0.1, 0.1, 0.1};
const Colour kGrid{0.85, 0.85, 0.85};
// One colour per security level, one dash pattern and marker shape per model.
// The two matching profiles use hues of their own (profile 0 blue, orange,
// green; profile 1 purple, red, teal), and profile 1's markers are drawn
// hollow, so the profiles stay apart in print and for colour-blind readers.
const Colour kLevelColours[] = {{0.12, 0.38, 0.75}, {0.90, 0.55, 0.05}, {0.20, 0.65, 0.20}, {0.45, 0.45, 0.45}};
const Colour kProfileColours[] = {{0.50, 0.15, 0.70}, {0.80, 0.10, 0.20}, {0.00, 0.55, 0.55}, {0.30, 0.30, 0.30}};
const Colour kGenuine{0.15, 0.60, 0.25};
const Colour kImpostor{0.80, 0.15, 0.15};

Colour configurationColour(const Configuration& c) {
    // Levels outside 0..3 take the colour of the nearest end, which keeps the index inside the
    // tables.
    const size_t level = static_cast<size_t>(std::clamp(c.securityLevel, 0, 3));
    return c.matchingProfile == 0 ? kLevelColours[level] : kProfileColours[level];
}

void setDash(cairo_t* cr, size_t style) {
    static const double dashed[] = {9, 5}, dotted[] = {2, 4}, dashDot[] = {9, 4, 2, 4};
    // Styles repeat after four: a fifth model, style 4, gets the solid line again, and marker
    // gives it the circle.
    switch (style % 4) {
        case 0: cairo_set_dash(cr, nullptr, 0, 0); break;
        case 1: cairo_set_dash(cr, dashed, 2, 0); break;
        case 2: cairo_set_dash(cr, dotted, 2, 0); break;
        default: cairo_set_dash(cr, dashDot, 4, 0); break;
    }
}

// The marker of a model: a circle, a square, a diamond, a triangle.
void marker(cairo_t* cr, double x, double y, size_t style, double r) {
    // Builds the path but does not paint it. The factors scale each shape about r: with r 6 the
    // square is 10.8 wide and the diamond 15 from tip to tip.
    switch (style % 4) {
        case 0: cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi); break;
        case 1: cairo_rectangle(cr, x - r * 0.9, y - r * 0.9, r * 1.8, r * 1.8); break;
        case 2:
            cairo_move_to(cr, x, y - r * 1.25);
            cairo_line_to(cr, x + r * 1.25, y);
            cairo_line_to(cr, x, y + r * 1.25);
            cairo_line_to(cr, x - r * 1.25, y);
            cairo_close_path(cr);
            break;
        default:
            cairo_move_to(cr, x, y - r * 1.3);
            cairo_line_to(cr, x + r * 1.2, y + r * 0.9);
            cairo_line_to(cr, x - r * 1.2, y + r * 0.9);
            cairo_close_path(cr);
            break;
    }
}

// A configuration's marker: filled under profile 0, hollow with a heavier
// outline in its colour under profile 1.
void drawMarker(const Canvas& canvas, const Configuration& config, double x, double y, size_t style, double r) {
    cairo_t* cr = canvas.cr();
    cairo_new_path(cr);  // text leaves a current point, which the arc would join
    marker(cr, x, y, style, r);
    if (config.matchingProfile == 0) {
        canvas.colour(configurationColour(config));
        // The path is kept for the outline, which is stroked after the fill so that the fill does
        // not cover its inner half.
        cairo_fill_preserve(cr);
        canvas.colour(kInk);
        cairo_set_line_width(cr, 1.2);
    } else {
        // The white fill hides curves and bars beneath a hollow marker.
        canvas.colour({1, 1, 1});
        cairo_fill_preserve(cr);
        canvas.colour(configurationColour(config));
        cairo_set_line_width(cr, 2.4);
    }
    // The outline takes whatever dash is set, so callers clear the dash before they draw a marker.
    cairo_stroke(cr);
}

std::string percentLabel(double p) {
    char text[32];
    const double v = 100 * p;
    // 0.95 becomes "95%" and 0.00001 becomes "0.001%".
    if (v >= 1)
        std::snprintf(text, sizeof text, "%g%%", v);
    else
        std::snprintf(text, sizeof text, "%.3g%%", v);
    return text;
}

// A rectangle of the canvas mapped to a value range on each axis.
struct PlotArea {
    double left, top, width, height;
    double x0, x1, y0, y1;  // value ranges (y0 at the bottom)
    // Maps x0 to the left edge and x1 to the right: with left 90 and width 560 these are 90 and
    // 650. The two ends of a range must differ, or this divides by zero.
    double px(double v) const { return left + (v - x0) / (x1 - x0) * width; }
    // Canvas y grows downwards, so the value is subtracted from the bottom edge.
    double py(double v) const { return top + height - (v - y0) / (y1 - y0) * height; }
};

// Numbers models by first appearance: configurations of models A, B, A get 0, 1, 0, so one model
// keeps one dash and marker throughout the picture.
std::vector<size_t> modelStyles(const std::vector<ConfigurationResult>& results) {
    std::vector<std::string> models;
    std::vector<size_t> styles;
    for (const ConfigurationResult& r : results) {
        auto it = std::find(models.begin(), models.end(), r.config.model);
        // Insertion may move the vector's storage, so the iterator is replaced by the one that
        // insert returns.
        if (it == models.end()) it = models.insert(models.end(), r.config.model);
        styles.push_back(static_cast<size_t>(it - models.begin()));
    }
    return styles;
}

}  // namespace

bool pictureFormatKnown(const std::string& path) { return isPngPath(path) || isSvgPath(path); }

namespace {

// Enrol-verify with attempt scores: each verification attempt's margin, its
// best score less the threshold of that attempt, so that every attempt is
// judged against its own threshold and margin 0 is the run's level. A genuine
// attempt whose best score was another finger's never counts as accepted.
ScoreSamples attemptMargins(const ConfigurationResult& r) {
    std::vector<double> genuine, impostor;
    for (const Attempt& a : r.attempts) {
        // Attempts that are not done, have reference -2 or have a negative threshold enter neither
        // sample and so do not weigh on the curve.
        if (!a.done || a.reference == -2 || a.threshold < 0) continue;
        // A score of 0.62 against a threshold of 0.50 gives 0.12; a refused attempt scoring 0.45
        // gives -0.05.
        const double margin = static_cast<double>(a.score) - a.threshold;
        if (!a.genuine)
            impostor.push_back(margin);
        else
            genuine.push_back(a.best == a.reference ? margin : -1e9);
    }
    return ScoreSamples(std::move(genuine), std::move(impostor));
}

// px and py take rates, not deviates, and do the clamping. Colour, width and dash must be set
// before the call.
void strokeDet(cairo_t* cr, const std::vector<DetPoint>& det, const std::function<double(double)>& px,
               const std::function<double(double)>& py) {
    for (size_t j = 0; j < det.size(); ++j) {
        if (j == 0)
            cairo_move_to(cr, px(det[j].fmr), py(det[j].fnmr));
        else
            cairo_line_to(cr, px(det[j].fmr), py(det[j].fnmr));
    }
    cairo_stroke(cr);
}

}  // namespace

bool drawDetPlot(const Evaluation& eval, const std::string& path, std::string& error) {
    Canvas canvas(path, 900, 720);
    if (!canvas.ok()) return canvas.finish(error);
    cairo_t* cr = canvas.cr();
    const double fmrTicks[] = {1e-5, 1e-4, 1e-3, 1e-2, 0.05, 0.2, 0.5, 0.9};
    const double fnmrTicks[] = {1e-3, 1e-2, 0.05, 0.2, 0.5, 0.8, 0.95, 0.99};
    // The value ranges are deviates, not rates, so anything placed in this area has to go through
    // normalDeviate first, as px and py below do. The ticks lie within these ranges; one outside
    // would be drawn on the edge.
    PlotArea area{90, 60, 560, 580, normalDeviate(1e-5), normalDeviate(0.95), normalDeviate(1e-3), normalDeviate(0.99)};
    // Clamping gives extreme rates a finite place: an FMR of 0.00001 or less lands on the left
    // edge, at 90, and one of 0.95 or more on the right edge, at 650.
    auto px = [&](double fmr) { return area.px(std::clamp(normalDeviate(fmr), area.x0, area.x1)); };
    auto py = [&](double fnmr) { return area.py(std::clamp(normalDeviate(fnmr), area.y0, area.y1)); };

    // Grid, ticks and labels.
    cairo_set_line_width(cr, 1);
    for (double t : fmrTicks) {
        canvas.colour(kGrid);
        cairo_move_to(cr, px(t), area.top);
        cairo_line_to(cr, px(t), area.top + area.height);
        cairo_stroke(cr);
        canvas.colour(kInk);
        canvas.text(px(t), area.top + area.height + 18, percentLabel(t), 12, 0.5);
    }
    for (double t : fnmrTicks) {
        canvas.colour(kGrid);
        cairo_move_to(cr, area.left, py(t));
        cairo_line_to(cr, area.left + area.width, py(t));
        cairo_stroke(cr);
        canvas.colour(kInk);
        canvas.text(area.left - 6, py(t) + 4, percentLabel(t), 12, 1);
    }
    canvas.colour(kInk);
    cairo_rectangle(cr, area.left, area.top, area.width, area.height);
    cairo_stroke(cr);
    const bool pairs = eval.settings().protocol == Protocol::Pairs;
    canvas.text(area.left + area.width / 2, area.top + area.height + 44,
                pairs ? "false match rate (impostor comparisons accepted)"
                      : "false match rate (impostor attempts accepted)",
                14, 0.5);
    canvas.verticalText(24, area.top + area.height / 2,
                        pairs ? "false non-match rate (genuine comparisons refused)"
                              : "false non-match rate (genuine attempts refused)",
                        14);
    const bool margins = !pairs && eval.settings().attemptScores;  // curves per verification attempt
    canvas.text(area.left, 36,
                pairs     ? "DET curves, 1:1 comparisons"
                : margins ? "DET curves per verification attempt (margin over its threshold)"
                          : "Operating points, enrol then verify",
                18, 0, true);

    // Curves, then each configuration's operating point on top.
    const std::vector<ConfigurationResult>& results = eval.results();
    const std::vector<size_t> styles = modelStyles(results);
    // The clip keeps curves, bars and arrows inside the frame. It must be undone before the
    // legend, which lies to the right of it and would not show.
    cairo_save(cr);
    cairo_rectangle(cr, area.left, area.top, area.width, area.height);
    cairo_clip(cr);
    // Holds rates, not pixels, at the same index as results. The first loop fills it together with
    // intervals and bounded, and the later loops draw from them.
    std::vector<std::pair<double, double>> points(results.size());
    std::vector<std::pair<Proportion, Proportion>> intervals(results.size());  // enrol-verify: FMR, FNMR
    std::vector<bool> bounded(results.size(), false);  // enrol-verify: no false match seen, drawn at the bound
    for (size_t i = 0; i < results.size(); ++i) {
        const ConfigurationResult& r = results[i];
        canvas.colour(configurationColour(r.config));
        if (pairs) {
            const ScoreSamples samples = scoreSamples(r);
            cairo_set_line_width(cr, 2.2);
            setDash(cr, styles[i]);
            strokeDet(cr, samples.detCurve(), px, py);
            // The marker uses the configuration's own threshold on the same samples as the curve,
            // so both describe the same comparisons.
            const ErrorRates at = samples.ratesAt(r.threshold);
            points[i] = {at.fmr.rate, at.fnmr.rate};
        } else {
            if (margins) {
                cairo_set_line_width(cr, 2.2);
                setDash(cr, styles[i]);
                strokeDet(cr, attemptMargins(r).detCurve(), px, py);
            }
            const SetCounts t = totalCounts(r);
            // Accepted impostors and refused genuine attempts are the errors: 190 of 200 genuine
            // attempts accepted gives 10 of 200, an FNMR of 0.05.
            intervals[i] = {proportion(t.impostorAccepted, t.impostor), proportion(t.genuine - t.genuineAccepted, t.genuine)};
            // Without any impostor attempt there is no bound to show, so such a configuration is
            // not treated as bounded.
            bounded[i] = t.impostorAccepted == 0 && t.impostor > 0;
            points[i] = {bounded[i] ? intervals[i].first.high : intervals[i].first.rate, intervals[i].second.rate};
        }
    }
    // The last curve's dash would otherwise carry over into the error bars and marker outlines.
    cairo_set_dash(cr, nullptr, 0, 0);
    if (!pairs) {
        // The 95 % intervals of both rates as error bars.
        cairo_set_line_width(cr, 1.5);
        for (size_t i = 0; i < results.size(); ++i) {
            const auto& [fmr, fnmr] = intervals[i];
            canvas.colour(configurationColour(results[i].config), 0.8);
            const double x = px(points[i].first), y = py(points[i].second);
            if (!bounded[i]) {  // a bounded point has its arrow instead
                // A lower limit beyond the axis is clamped by px, so the bar then ends at the
                // frame's left edge.
                cairo_move_to(cr, px(fmr.low), y);
                cairo_line_to(cr, px(fmr.high), y);
            }
            cairo_move_to(cr, x, py(fnmr.low));
            cairo_line_to(cr, x, py(fnmr.high));
            // Both bars are separate pieces of one path and are painted by this one stroke.
            cairo_stroke(cr);
        }
    }
    // Markers get a loop of their own after the curves and bars, so no other configuration's line
    // crosses over them.
    for (size_t i = 0; i < results.size(); ++i) {
        if (!pairs && bounded[i]) {
            // No false match seen: the point sits at the rate's upper bound,
            // with an arrow to the left, where the true rate may lie.
            const double x = px(points[i].first), y = py(points[i].second);
            canvas.colour(configurationColour(results[i].config));
            cairo_set_line_width(cr, 1.5);
            // The line starts 8 from the centre, just outside the widest marker: the diamond of
            // radius 6 reaches 7.5. The head runs from its tip at 30 back to 22, covering the
            // line's end at 26.
            cairo_move_to(cr, x - 8, y);
            cairo_line_to(cr, x - 26, y);
            cairo_stroke(cr);
            cairo_move_to(cr, x - 30, y);
            cairo_line_to(cr, x - 22, y - 4);
            cairo_line_to(cr, x - 22, y + 4);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        drawMarker(canvas, results[i].config, px(points[i].first), py(points[i].second), styles[i], 6);
    }
    cairo_restore(cr);

    // Legend.
    const double lx = area.left + area.width + 20;
    double ly = area.top + 10;
    canvas.colour(kInk);
    canvas.text(lx, ly, "configuration", 13, 0, true);
    for (size_t i = 0; i < results.size(); ++i) {
        // Moving down before drawing leaves the heading its own line.
        ly += 24;
        canvas.colour(configurationColour(results[i].config));
        cairo_set_line_width(cr, 2.2);
        setDash(cr, styles[i]);
        // The line sample appears only if curves were drawn; for plain operating points the marker
        // stands alone.
        if (pairs || margins) {
            cairo_move_to(cr, lx, ly - 4);
            cairo_line_to(cr, lx + 34, ly - 4);
            cairo_stroke(cr);
        }
        // Cleared here so that the marker's outline is solid and the dash does not reach the next
        // row.
        cairo_set_dash(cr, nullptr, 0, 0);
        drawMarker(canvas, results[i].config, lx + 17, ly - 4, styles[i], 5);
        canvas.colour(kInk);
        canvas.text(lx + 42, ly, results[i].config.label(), 12);
    }
    // With n configurations the last note sits at 221 + 24n, so up to 20 of them keep the notes
    // within the picture's height of 720.
    ly += 34;
    canvas.colour(kInk);
    canvas.text(lx, ly, pairs ? "marker: the level's own" : "marker: measured FMR, FNMR;", 11);
    canvas.text(lx, ly + 15, pairs ? "threshold (its verdicts)" : "bars: their 95 % intervals", 11);
    canvas.text(lx, ly + 36, "axes: normal deviate", 11);
    if (pairs) {
        canvas.text(lx, ly + 51, "rates at 0 drawn at the edge", 11);
    } else {
        canvas.text(lx, ly + 51, "no false match seen: marker", 11);
        canvas.text(lx, ly + 66, "at the FMR's upper bound,", 11);
        canvas.text(lx, ly + 81, "arrow to the left", 11);
    }
    canvas.text(lx, ly + 102, "filled: profile 0", 11);
    canvas.text(lx, ly + 117, "hollow: profile 1", 11);
    return canvas.finish(error);
}

namespace {

// The score axis of one matching profile: profile 0's scores lie in [0, 1];
// profile 1's grow with the inliers without bound (genuine pairs of one
// impression reach 100 and more), so its axis runs to the 99.5th percentile
// of the run's scores but no further than three times the highest threshold,
// where impostors and refused genuine pairs are told apart; larger scores
// land in the last bin.
double scoreAxisEnd(const std::vector<ConfigurationResult>& results, int32_t profile) {
    if (profile == 0) return 1.0;
    std::vector<float> scores;
    // Starting at 1 keeps the axis usable when no result has this profile, as drawScoreHistograms
    // asks for both profiles regardless: the end is then 3.
    double highestThreshold = 1;
    for (const ConfigurationResult& r : results) {
        if (r.config.matchingProfile != profile) continue;
        highestThreshold = std::max(highestThreshold, static_cast<double>(r.threshold));
        for (const Attempt& a : r.attempts)
            if (a.done && a.score >= 0) scores.push_back(a.score);
    }
    double end = highestThreshold * 3;
    if (!scores.empty()) {
        // Of 1000 scores this is index 995, of 10 it is index 9. nth_element puts the right value
        // there without sorting the rest.
        const size_t at = std::min(scores.size() - 1, scores.size() * 995 / 1000);
        std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(at), scores.end());
        // With a highest threshold of 12 the end stays within 18 and 36: a percentile of 100 gives
        // 36, one of 5 gives 18. The threshold therefore lies at most two thirds along the axis.
        end = std::clamp(static_cast<double>(scores[at]), highestThreshold * 1.5, end);
    }
    const double step = end > 10 ? 5 : 1;
    // Rounds up to a whole step: 36 becomes 40, and 7.4 becomes 8.
    return std::ceil(end / step) * step;
}

// Tick step of an axis from 0 to `end`: about five to ten ticks.
double tickStep(double end) {
    // Takes the smallest step that gives at most ten intervals: 0.1 for an end of 1, 5 for an end
    // of 40. Ends above 200 fall through to a tenth, rounded up.
    for (double step : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0})
        if (end / step <= 10) return step;
    return std::ceil(end / 10);
}

std::string tickLabel(double v, double step) {
    char text[32];
    // One decimal is enough, since the steps below 1 are 0.1, 0.2 and 0.5.
    std::snprintf(text, sizeof text, step < 1 ? "%.1f" : "%.0f", v);
    return text;
}

}  // namespace

bool drawScoreHistograms(const Evaluation& eval, const std::string& path, std::string& error) {
    const std::vector<ConfigurationResult>& results = eval.results();
    // A row per model and profile, a column per security level.
    std::vector<std::pair<std::string, int32_t>> rows;
    std::vector<int32_t> levels;
    for (const ConfigurationResult& r : results) {
        // Rows keep the order of first appearance, while the levels are sorted below so that the
        // columns rise from left to right.
        const std::pair<std::string, int32_t> row{r.config.model, r.config.matchingProfile};
        if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
        if (std::find(levels.begin(), levels.end(), r.config.securityLevel) == levels.end())
            levels.push_back(r.config.securityLevel);
    }
    std::sort(levels.begin(), levels.end());
    const int panelWidth = 430, panelHeight = 250, marginLeft = 20, top = 78;
    // At least one column and one row are assumed, so an evaluation without results still gets a
    // canvas of positive size.
    const int columns = static_cast<int>(std::max<size_t>(1, levels.size()));
    // Four levels need 20 + 4 * 430 + 20 = 1760; a single one would need 470 and is widened to
    // 760.
    const int width = std::max(760, marginLeft + panelWidth * columns + 20);
    Canvas canvas(path, width, top + panelHeight * static_cast<int>(std::max<size_t>(1, rows.size())) + 10);
    if (!canvas.ok()) return canvas.finish(error);
    cairo_t* cr = canvas.cr();
    canvas.colour(kInk);
    canvas.text(marginLeft, 30, "Score histograms of the 1:1 comparisons", 17, 0, true);
    // Legend of the two kinds.
    double lx = marginLeft;
    for (const auto& [colour, name] : {std::pair{kGenuine, "genuine"}, std::pair{kImpostor, "impostor"}}) {
        canvas.colour(colour, 0.8);
        cairo_rectangle(cr, lx, 42, 14, 12);
        cairo_fill(cr);
        canvas.colour(kInk);
        canvas.text(lx + 20, 53, name, 12);
        lx += 90;
    }
    canvas.text(lx, 53,
                "bars: share of each kind's comparisons per bin (log scale); dashed lines: the levels' thresholds, "
                "the panel's own solid",
                11);
    const double axisEnd[2] = {scoreAxisEnd(results, 0), scoreAxisEnd(results, 1)};
    constexpr int kBins = 50;
    for (const ConfigurationResult& r : results) {
        // The search cannot miss, because rows and levels were collected from these same results.
        const size_t row = static_cast<size_t>(
            std::find(rows.begin(), rows.end(), std::pair{r.config.model, r.config.matchingProfile}) - rows.begin());
        const size_t column = static_cast<size_t>(
            std::find(levels.begin(), levels.end(), r.config.securityLevel) - levels.begin());
        const double end = axisEnd[r.config.matchingProfile == 0 ? 0 : 1];
        std::vector<int64_t> genuine(kBins), impostor(kBins);
        int64_t ng = 0, ni = 0;
        for (const Attempt& a : r.attempts) {
            // The same test as in scoreAxisEnd, so the axis is derived from the scores that are
            // counted here.
            if (!a.done || a.score < 0) continue;
            // With an end of 40, a score of 13 falls into bin 16. A score equal to the end would
            // give bin 50, one past the last, and is clamped to 49, as are higher ones.
            const int bin = std::clamp(static_cast<int>(a.score / end * kBins), 0, kBins - 1);
            (a.genuine ? genuine : impostor)[static_cast<size_t>(bin)]++;
            (a.genuine ? ng : ni)++;
        }
        // Shares on a log axis from 1e-5 to 1: impostor scores crowd at 0.
        const double left = marginLeft + 52 + panelWidth * static_cast<double>(column);
        const double panelTop = top + panelHeight * static_cast<double>(row) + 34;
        // The plot box is 360 by 166; the rest of the panel holds labels and notes. The y range is
        // in powers of ten, so py takes an exponent here and not a share.
        PlotArea area{left, panelTop, panelWidth - 70.0, panelHeight - 84.0, 0, end, -5, 0};
        canvas.colour(kInk);
        canvas.text(area.left, area.top - 20, r.config.label(), 12, 0, true);
        cairo_set_line_width(cr, 1);
        for (int e = -5; e <= 0; ++e) {
            canvas.colour(kGrid);
            cairo_move_to(cr, area.left, area.py(e));
            cairo_line_to(cr, area.left + area.width, area.py(e));
            cairo_stroke(cr);
            canvas.colour(kInk);
            canvas.text(area.left - 4, area.py(e) + 4, percentLabel(std::pow(10.0, e)), 9, 1);
        }
        const double step = tickStep(end);
        // Repeated addition drifts a little, and the small allowance keeps the last tick from
        // being lost when t ends just above the end.
        for (double t = 0; t <= end + 1e-9; t += step)
            canvas.text(area.px(t), area.top + area.height + 13, tickLabel(t, step), 9, 0.5);
        canvas.text(area.left + area.width / 2, area.top + area.height + 28,
                r.config.matchingProfile == 0 ? "score" : "score (the last bin holds every higher one)", 10, 0.5);
        auto bars = [&](const std::vector<int64_t>& counts, int64_t n, const Colour& c, double offset) {
            // A kind without comparisons has no shares, and going on would divide by zero.
            if (n == 0) return;
            canvas.colour(c, 0.8);
            // Each bin is split in two: with 50 bins on 360 the halves are 3.6 wide, genuine on
            // the left at offset 0 and impostor on the right at offset 1.
            const double w = area.width / kBins / 2;
            for (int b = 0; b < kBins; ++b) {
                // Empty bins are skipped before the logarithm, which has no finite value at 0.
                if (!counts[static_cast<size_t>(b)]) continue;
                const double share = static_cast<double>(counts[static_cast<size_t>(b)]) / static_cast<double>(n);
                // One comparison in 1000 gives -3, two fifths of the full height. Shares of
                // 0.00001 or less are held at -5 and have no visible height.
                const double y = area.py(std::max(-5.0, std::log10(share)));
                cairo_rectangle(cr, area.px(end * b / kBins) + offset * w, y, w, area.top + area.height - y);
            }
            cairo_fill(cr);
        };
        bars(genuine, ng, kGenuine, 0);
        bars(impostor, ni, kImpostor, 1);
        canvas.colour(kInk);
        cairo_rectangle(cr, area.left, area.top, area.width, area.height);
        cairo_stroke(cr);
        // Every level's threshold of this model and profile in the run; the
        // panel's own solid.
        for (const ConfigurationResult& other : results) {
            if (other.config.model != r.config.model || other.config.matchingProfile != r.config.matchingProfile)
                continue;
            const bool own = other.config.securityLevel == r.config.securityLevel;
            // A threshold beyond the axis is drawn on its right edge. Profile 1's axis reaches at
            // least 1.5 times its highest threshold, so its lines keep their true place.
            const double tx = area.px(std::min<double>(other.threshold, end));
            static const double dash[] = {4, 3};
            // A count of 0 makes cairo draw a solid line, whatever the array holds.
            cairo_set_dash(cr, dash, own ? 0 : 2, 0);
            cairo_set_line_width(cr, own ? 1.6 : 1);
            canvas.colour(kInk, own ? 1 : 0.6);
            cairo_move_to(cr, tx, area.top);
            cairo_line_to(cr, tx, area.top + area.height);
            cairo_stroke(cr);
            // Without this the grid of the next panel would be drawn dashed.
            cairo_set_dash(cr, nullptr, 0, 0);
            char label[16];
            std::snprintf(label, sizeof label, "L%d", static_cast<int>(other.config.securityLevel));
            // The label's height depends on the level, 20 below the top for L1 and 30 for L2, so
            // labels of close thresholds do not overprint.
            canvas.text(tx + 2, area.top + 10 + 10 * other.config.securityLevel, label, 9);
        }
        char note[96];
        // The casts make the counts fit %lld, as int64_t is plain long on some platforms.
        std::snprintf(note, sizeof note, "threshold %.2f; %lld genuine, %lld impostor", r.threshold,
                      static_cast<long long>(ng), static_cast<long long>(ni));
        canvas.colour(kInk);
        canvas.text(area.left, area.top - 6, note, 9);
        if (column == 0) canvas.verticalText(marginLeft + 6, area.top + area.height / 2, "share per bin", 10);
    }
    return canvas.finish(error);
}

}  // namespace kvreval
